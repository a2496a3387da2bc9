// The registered slot pane, or one that ignores every call.
#include "filesys/mdv_display.h"

namespace tarvel {
namespace {

class CNoMdvDisplay final : public INativeMdvDisplay {
 public:
  void RedrawAll() override {}
  void RedrawLights(bool tick) override { (void)tick; }
  void LightUp(int slot) override { (void)slot; }
};

CNoMdvDisplay g_no_display;
INativeMdvDisplay* g_display = nullptr;

}  // namespace

void SetMdvDisplay(INativeMdvDisplay* display) { g_display = display; }

INativeMdvDisplay& MdvDisplay() { return g_display ? *g_display : g_no_display; }

}  // namespace tarvel
