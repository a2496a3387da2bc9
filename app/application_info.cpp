// Names the program gives itself towards Qt (settings folder, window titles).
#include <QCoreApplication>

namespace tarvel {

void SetApplicationNames() {
  QCoreApplication::setOrganizationName("Tarvel");
  QCoreApplication::setApplicationName("Tarvel");
}

}  // namespace tarvel
