// The debugger library's session window on Qt's offscreen platform, over a small stand-in for
// the emulator's callbacks: a session opens the dialog with its panes drawn from the machine's
// state, the keys step, a typed command runs and prints, and Continue ends the session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "fennik/debugger.h"
#include "fennik/window/session_window.h"
#include "qt_test_app.h"

namespace {

using fennik::CDebugger;
using fennik::PanesWidget;
using fennik::RegisterRecord;
using fennik::SessionWindow;

// 64 KB of RAM and a register file; a step moves PC past one instruction and runs MOVEQ.
struct Machine {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
  RegisterRecord registers{};
  int steps = 0;
};
Machine* machine = nullptr;

int32_t GetState(RegisterRecord* r) {
  *r = machine->registers;
  return 0;
}
int32_t SetState(const RegisterRecord* r) {
  machine->registers = *r;
  return 0;
}
int32_t Read(void* out, uint32_t address, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t at = address + i;
    static_cast<uint8_t*>(out)[i] = at < machine->memory.size() ? machine->memory[at] : 0;
  }
  return 0;
}
int32_t Write(const void* in, uint32_t address, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (address + i < machine->memory.size()) machine->memory[address + i] = static_cast<const uint8_t*>(in)[i];
  return 0;
}
int32_t Step() {
  uint8_t* code = &machine->memory[machine->registers.pc];
  if ((code[0] & 0xF1) == 0x70) machine->registers.d[(code[0] >> 1) & 7] = static_cast<uint32_t>(static_cast<int8_t>(code[1]));
  machine->registers.pc += 2;
  ++machine->steps;
  return 0;
}

class DebuggerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvel::test::EnsureQtApplication();
    machine = &machine_;
    // MOVEQ #1,D0 / MOVEQ #2,D1 / MOVEQ #3,D2 at 0x1000; a return address on the stack.
    const uint8_t code[] = {0x70, 0x01, 0x72, 0x02, 0x74, 0x03, 0x4E, 0x75};
    std::memcpy(&machine_.memory[0x1000], code, sizeof code);
    const uint8_t stack[] = {0x00, 0x01, 0x23, 0x44, 0x00, 0x00, 0x00, 0x03};
    std::memcpy(&machine_.memory[0x8000], stack, sizeof stack);
    machine_.registers.pc = 0x1000;
    machine_.registers.sr = 0x2700;
    machine_.registers.ssp = 0x8000;
    table_.size = sizeof table_;
    table_.GetState = &GetState;
    table_.SetState = &SetState;
    table_.ReadMemory = &Read;
    table_.WriteMemory = &Write;
    table_.Step = &Step;
    debugger_ = static_cast<CDebugger*>(CreateTestDebugger());
    debugger_->SetWindowFactory(&fennik::CreateSessionWindow);
    owner_ = std::make_unique<QWidget>();
    debugger_->Initialize(nullptr, owner_.get(), &table_, fennik::kBreakpointOpcode);
  }
  void TearDown() override {
    debugger_->Destroy();
    machine = nullptr;
  }
  static fennik::IFennik* CreateTestDebugger() { return new CDebugger(); }

  // The session's dialog while it runs.
  static SessionWindow* Dialog() { return qobject_cast<SessionWindow*>(QApplication::activeModalWidget()); }
  static void Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
  }

  // Runs `actions` inside the session (the dialog's own event loop), then a safety net that
  // ends a session the actions left open.
  void Session(std::function<void(SessionWindow&)> actions) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      SessionWindow* dialog = Dialog();
      ASSERT_NE(dialog, nullptr) << "the session shows its dialog";
      ran = true;
      actions(*dialog);
    });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
      if (SessionWindow* dialog = Dialog()) dialog->reject();
    });
    safety.start(5000);
    debugger_->Enter(0, "QL 68008 exception 5 (no handler).");
    EXPECT_TRUE(ran);
    EXPECT_FALSE(debugger_->InSession());
  }

  Machine machine_;
  fennik::CallbackTable table_{};
  std::unique_ptr<QWidget> owner_;
  CDebugger* debugger_ = nullptr;
};

TEST_F(DebuggerWindowTest, TheSessionShowsThePanesTakesCommandsAndContinues) {
  Session([&](SessionWindow& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Debugger");
    EXPECT_TRUE(dialog.parentWidget() == owner_.get()) << "the emulator's window owns the dialog";
    PanesWidget& panes = dialog.panes();
    const fennik::TextGrid& registers = panes.grid(PanesWidget::kRegisters);
    EXPECT_EQ(registers.Row(10), "PC 00001000  SR -S7-----");
    EXPECT_EQ(registers.Row(7).substr(13), "A7 00008000");
    // The code pane: the PC row in red, one third down.
    const fennik::TextGrid& code = panes.grid(PanesWidget::kCode);
    const int pcRow = code.rows() / 3;
    EXPECT_EQ(code.Row(pcRow).substr(0, 22), "001000 MOVEQ   #1, D0 ");
    EXPECT_EQ(code.RowAttributes(pcRow)[0], fennik::kTextRed);
    // The stack: a likely return address as a long, a small value as a word.
    const fennik::TextGrid& stack = panes.grid(PanesWidget::kStack);
    EXPECT_EQ(stack.Row(0).substr(0, 15), "008000 00012344");
    EXPECT_EQ(stack.Row(1).substr(0, 15), "008004     0000");
    // The console: the banner, then the message.
    const std::string console = debugger_->console().Text();
    EXPECT_EQ(console.find("fennik version 2.0.1\n\nType 'help'/'man' for quick/full help.\n\n"), 0u) << console;
    EXPECT_NE(console.find("QL 68008 exception 5 (no handler).\n"), std::string::npos);

    // F1 steps: D0 changes, drawn red, the others stay black.
    Key(&panes, Qt::Key_F1);
    EXPECT_EQ(machine_.steps, 1);
    EXPECT_EQ(panes.grid(PanesWidget::kRegisters).Row(0).substr(0, 11), "D0 00000001");
    EXPECT_EQ(panes.grid(PanesWidget::kRegisters).RowAttributes(0)[3], fennik::kTextRed);
    EXPECT_EQ(panes.grid(PanesWidget::kRegisters).RowAttributes(1)[3], fennik::kTextNormal);
    EXPECT_EQ(code.RowAttributes(pcRow + 1)[0], fennik::kTextRed) << "the PC row follows";

    // A typed command (keys reaching the panes go to the command line) runs and prints.
    for (char c : std::string("e 2+3*4")) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
      QApplication::sendEvent(&panes, &press);
    }
    EXPECT_EQ(dialog.commandLine().text(), "e 2+3*4");
    Key(&dialog.commandLine(), Qt::Key_Return);
    EXPECT_EQ(dialog.commandLine().text(), "");
    const std::string shown = panes.grid(PanesWidget::kConsole).Text();
    EXPECT_NE(shown.find(">e 2+3*4\n0000000E\n"), std::string::npos) << shown;
    // Up recalls it.
    Key(&dialog.commandLine(), Qt::Key_Up);
    EXPECT_EQ(dialog.commandLine().text(), "e 2+3*4");
    dialog.commandLine().clear();

    // An assignment changes the machine's register when the session ends.
    dialog.commandLine().setText("d5=1234");
    Key(&dialog.commandLine(), Qt::Key_Return);
    dialog.continueButton().click();
  });
  EXPECT_EQ(machine_.registers.d[5], 0x1234u);
  EXPECT_EQ(machine_.registers.pc, 0x1002u);
}

TEST_F(DebuggerWindowTest, F11EndsTheSessionAndASecondSessionReusesThePanesAtTheMovedPosition) {
  QPoint moved;
  Session([&](SessionWindow& dialog) {
    dialog.move(dialog.pos() + QPoint(40, 30));
    moved = dialog.pos();
    Key(&dialog.panes(), Qt::Key_F11);
  });
  Session([&](SessionWindow& dialog) {
    EXPECT_EQ(dialog.pos(), moved);
    const std::string console = debugger_->console().Text();
    EXPECT_EQ(console.find("fennik version"), console.rfind("fennik version")) << "one banner";
    // F2 over a plain instruction steps it.
    Key(&dialog.panes(), Qt::Key_F2);
    EXPECT_EQ(machine_.steps, 1);
    dialog.continueButton().click();
  });
}

}  // namespace
