/*
 * Builds the debugger's modal Qt dialog: one PanesWidget that paints four text grids (code,
 * registers, stack, console) in a fixed cell layout, above a command line and a Continue button.
 * PanesWidget turns mouse and key input into calls on SessionWindow, which maps them onto the
 * debugger: stepping, history, double-click evaluation and operand tips. SessionWindow fills the
 * grids from the debugger's registers, memory and console. It keeps codeRows_, the start addresses
 * of the rows the code pane draws, scrolls and redraws after memory writes. RunSession shows the
 * dialog and EndSession closes it. CreateSessionWindow wraps the dialog in a view whose QPointer
 * skips calls once the main window has destroyed it.
 */
#include "fennik/window/session_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "fennik/debugger.h"
#include "fennik/operand_tip.h"

namespace fennik {
namespace {

constexpr int kBorder = 2;   // grey frame
constexpr int kPadding = 3;  // white space inside it
// Inset from a pane's outer edge to its first text cell.
constexpr int kFrame = kBorder + kPadding;
constexpr int kCodeColumns = 39;
// The register pane takes its size from RegisterPane, so the grid copied in DrawRegisters fits it
// exactly.
constexpr int kRegisterColumns = RegisterPane::kColumns;
constexpr int kTopRows = RegisterPane::kRows;
constexpr int kStackColumns = 17;
constexpr int kCodeRowsShown = 32;

// Pen colour for a grid attribute; any attribute other than red or grey draws black.
QColor AttributeColour(uint8_t attribute) {
  switch (attribute) {
    case kTextRed: return QColor(240, 0, 0);
    case kTextGrey: return QColor(160, 160, 160);
    default: return Qt::black;
  }
}

// The font of the panes and the command line: fixed pitch, (DPI * 14 + 48) / 96 pixels, at
// least 14.
QFont PaneFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  int dpi = 96;
  // Without a primary screen the size is worked out for 96 DPI.
  if (QScreen* screen = QGuiApplication::primaryScreen()) dpi = static_cast<int>(screen->logicalDotsPerInchX());
  // The +48 rounds to the nearest pixel: 96 DPI gives 1392 / 96 = 14, and 144 DPI gives 2064 / 96
  // = 21.
  font.setPixelSize(std::max(14, (dpi * 14 + 48) / 96));
  font.setFixedPitch(true);
  font.setStyleHint(QFont::TypeWriter);
  return font;
}

}  // namespace

// ---- Panes -------------------------------------------------------------------------------------

PanesWidget::PanesWidget(SessionWindow& window, const QFont& font) : QWidget(&window), window_(window), font_(font) {
  // Cells are one 'M' wide and one font height tall, at least 1 pixel each, because WordAtPoint
  // and the grid sizing divide by them.
  QFontMetrics metrics(font_);
  cellWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
  cellHeight_ = std::max(1, metrics.height());
  // A pane's outer size: its cells plus a frame on both sides.
  auto span = [](int cells, int cell) { return cells * cell + 2 * kFrame; };
  const int codeWidth = span(kCodeColumns, cellWidth_);
  const int registerWidth = span(kRegisterColumns, cellWidth_);
  const int topHeight = span(kTopRows, cellHeight_);
  // Neighbouring panes overlap by one border so each shared edge is a single grey line. The total
  // width therefore drops one kBorder per join. For example, an 8-pixel cell gives a 322-pixel
  // code pane, and the register pane starts at x = 320.
  const int width = codeWidth + registerWidth + span(kStackColumns, cellWidth_) - 2 * kBorder;
  const int height = span(kCodeRowsShown, cellHeight_);
  size_ = QSize(width, height);
  rects_[kCode] = QRect(0, 0, codeWidth, height);
  rects_[kRegisters] = QRect(codeWidth - kBorder, 0, registerWidth, topHeight);
  // The stack pane starts one border inside the register pane's right edge and runs to the right
  // edge of the widget; this works out to exactly kStackColumns cells.
  rects_[kStack] = QRect(rects_[kRegisters].right() + 1 - kBorder, 0, 0, topHeight);
  rects_[kStack].setRight(width - 1);
  // The console overlaps the bottom border of the register and stack panes and fills the rest of
  // the right side, down to the bottom corner.
  rects_[kConsole] = QRect(codeWidth - kBorder, topHeight - kBorder, 0, 0);
  rects_[kConsole].setRight(width - 1);
  rects_[kConsole].setBottom(height - 1);
  // Each grid gets the whole cells that fit inside its frame; any pixels left over stay blank.
  for (int pane = 0; pane < 4; ++pane) {
    const QRect& r = rects_[pane];
    grids_[pane].Resize((r.width() - 2 * kFrame) / cellWidth_, (r.height() - 2 * kFrame) / cellHeight_);
  }
  grids_[kCode].SetTabStops({15});
  setFixedSize(size_);
  // Tracking makes mouseMoveEvent arrive without a button held, which drives the operand tips.
  setMouseTracking(true);
  // Key presses need focus to reach keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent fills every pane rectangle, and together they cover the whole widget, so Qt does
  // not need to erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PanesWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  const int ascent = QFontMetrics(font_).ascent();
  for (int pane = 0; pane < 4; ++pane) {
    const QRect& r = rects_[pane];
    // Grey fill, then a white interior kBorder inside it, which leaves kPadding of white around
    // the text.
    painter.fillRect(r, QColor(0x80, 0x80, 0x80));
    painter.fillRect(r.adjusted(kBorder, kBorder, -kBorder, -kBorder), Qt::white);
    const TextGrid& grid = grids_[pane];
    for (int row = 0; row < grid.rows(); ++row) {
      const std::string& text = grid.Row(row);
      const std::string& attributes = grid.RowAttributes(row);
      // Runs of one attribute, blanks skipped.
      for (int column = 0; column < grid.columns();) {
        // Blanks are never drawn; the white fill already shows them. The loop relies on each row
        // and attribute string holding at least columns() characters.
        if (text[static_cast<size_t>(column)] == ' ') {
          ++column;
          continue;
        }
        int end = column;
        // A run ends at a blank or at a change of attribute. For "MOVE.L D0,D1" in one attribute,
        // this makes two drawText calls: "MOVE.L" and "D0,D1".
        while (end < grid.columns() && text[static_cast<size_t>(end)] != ' ' &&
               attributes[static_cast<size_t>(end)] == attributes[static_cast<size_t>(column)])
          ++end;
        painter.setPen(AttributeColour(static_cast<uint8_t>(attributes[static_cast<size_t>(column)])));
        // Each run is placed at its first cell's x, so text stays on the grid; the baseline sits
        // ascent below the top of the cell.
        painter.drawText(r.left() + kFrame + column * cellWidth_, r.top() + kFrame + row * cellHeight_ + ascent,
                         QString::fromLatin1(text.data() + column, end - column));
        column = end;
      }
    }
  }
}

std::optional<PanesWidget::WordAt> PanesWidget::WordAtPoint(QPoint point) const {
  // The console lies over the corner the top panes share with it: it is looked at last.
  for (int pane = 0; pane < 4; ++pane) {
    // Only the cell area counts; a point on a frame or its padding falls through to the next pane.
    const QRect text = rects_[pane].adjusted(kFrame, kFrame, -kFrame, -kFrame);
    if (!text.contains(point)) continue;
    const TextGrid& grid = grids_[pane];
    const int row = (point.y() - text.top()) / cellHeight_;
    const int column = (point.x() - text.left()) / cellWidth_;
    // A point in the leftover pixels past the last cell returns nothing rather than trying another
    // pane.
    if (row >= grid.rows() || column >= grid.columns()) return std::nullopt;
    const std::string& line = grid.Row(row);
    // Commas split words everywhere except in the code pane, where "D0,D1" is one word.
    auto delimiter = [pane](char c) { return c == ' ' || (pane != kCode && c == ','); };
    if (delimiter(line[static_cast<size_t>(column)])) return std::nullopt;
    int start = column, end = column;
    while (start > 0 && !delimiter(line[static_cast<size_t>(start - 1)])) --start;
    while (end < grid.columns() && !delimiter(line[static_cast<size_t>(end)])) ++end;
    std::string word = line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    // A leading '#' is dropped and, in the code pane, a trailing comma: "#4," becomes "4". A word
    // that was only '#' or ',' ends up empty and returns nothing.
    if (!word.empty() && word.front() == '#') word.erase(0, 1);
    if (pane == kCode && !word.empty() && word.back() == ',') word.pop_back();
    if (word.empty()) return std::nullopt;
    // The box spans the cells of the word as found, before any '#' or ',' was trimmed.
    QRect box(text.left() + start * cellWidth_, text.top() + row * cellHeight_, (end - start) * cellWidth_, cellHeight_);
    return WordAt{static_cast<Pane>(pane), row, word, box};
  }
  return std::nullopt;
}

void PanesWidget::mouseMoveEvent(QMouseEvent* event) {
  // The widget position is used to find the word; the global position is kept for placing the tool
  // tip.
  window_.PointerMoved(event->position().toPoint(), event->globalPosition().toPoint());
}

void PanesWidget::mouseDoubleClickEvent(QMouseEvent* event) { window_.DoubleClicked(event->position().toPoint()); }

void PanesWidget::keyPressEvent(QKeyEvent* event) {
  // Keys the session does not use are retyped into the command line, so typing over the panes goes
  // into the command.
  if (!window_.HandleKey(event)) window_.ForwardToCommandLine(event);
}

// ---- The dialog --------------------------------------------------------------------------------

SessionWindow::SessionWindow(CDebugger& debugger, QWidget* owner) : QDialog(owner), debugger_(debugger) {
  setWindowTitle("Debugger");
  setModal(true);
  const QFont font = PaneFont();
  panes_ = new PanesWidget(*this, font);
  command_ = new QLineEdit(this);
  command_->setFont(font);
  // Typing stops at kMaxCommandLine characters.
  command_->setMaxLength(static_cast<int>(kMaxCommandLine));
  continue_ = new QPushButton("Continue", this);
  // With neither auto-default nor default set, Return in the command line runs the command instead
  // of pressing Continue.
  continue_->setAutoDefault(false);
  continue_->setDefault(false);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(command_, 1);
  bottom->addWidget(continue_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panes_);
  layout->addLayout(bottom);
  // The dialog takes the layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(command_, &QLineEdit::returnPressed, this, [this] { ExecuteCommandLine(); });
  // Continue goes through the debugger rather than closing the dialog here.
  connect(continue_, &QPushButton::clicked, this, [this] { debugger_.EndSession(); });
  // The filters let the session keys (F1 and so on) work while the command line or the button has
  // focus.
  command_->installEventFilter(this);
  continue_->installEventFilter(this);
  panes_->grid(PanesWidget::kCode).SetTabStops({15});
  // The banner, once: the panes and the console live as long as the debugger.
  debugger_.Print(kVersionBanner);
  debugger_.Print("\n\nType 'help'/'man' for quick/full help.\n\n");
}

SessionWindow::~SessionWindow() = default;

MemoryReader SessionWindow::Reader() {
  // The reader captures this, so it must not outlive the window.
  return [this](uint32_t address, uint8_t* destination, uint32_t length) { debugger_.ReadMemory(address, destination, length); };
}

void SessionWindow::RunSession() {
  endRequested_ = false;
  // Each session reopens the dialog where the last one was moved to.
  if (position_) move(*position_);
  // Every pane is refreshed from the debugger before the dialog appears.
  ConsoleChanged();
  DrawRegisters(false);
  ShowCodeAt(debugger_.registers().pc);
  panes_->setFocus();
  running_ = true;
  // exec runs a nested event loop until done() is called. An EndSession that arrives during the
  // setup above leaves endRequested_ set, and the dialog never opens.
  if (!endRequested_) exec();
  running_ = false;
  // A tool tip left from the session would otherwise outlive the dialog.
  QToolTip::hideText();
}

void SessionWindow::EndSession() {
  endRequested_ = true;
  // done() only takes effect while exec is running. Otherwise the flag alone matters, and
  // RunSession clears it on its next start.
  if (running_ && isVisible()) done(QDialog::Accepted);
}

void SessionWindow::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  // Moves while hidden are not recorded, so the move in RunSession before exec does not overwrite
  // the saved spot.
  if (isVisible()) position_ = pos();
}

void SessionWindow::ExecuteCommandLine() {
  const std::string line = command_->text().toStdString();
  // The line is cleared before it runs, so any text the debugger puts in the command line while
  // executing it is not wiped. Empty lines are ignored.
  command_->clear();
  if (!line.empty()) debugger_.ExecuteLine(line);
}

int SessionWindow::CodeRows() { return panes_->grid(PanesWidget::kCode).rows(); }

void SessionWindow::RegistersChanged(bool highlight) {
  DrawRegisters(highlight);
  // The code follows PC: it stays where it is while PC is on show.
  const uint32_t pc = debugger_.registers().pc;
  // If PC's row is on show, the code keeps its scroll position and is only redrawn; a PC that is
  // not found (negative index) or lies past the shown rows centres the code on PC again.
  const int index = RowIndexOf(codeRows_, pc);
  if (index < 0 || index >= CodeRows()) ShowCodeAt(pc);
  else DrawCode();
}

void SessionWindow::DrawRegisters(bool highlight) {
  registers_.Update(debugger_.registers(), highlight);
  // The register pane is copied whole from RegisterPane's own grid.
  panes_->grid(PanesWidget::kRegisters) = registers_.grid();
  // The stack is redrawn with the registers because it is read from the current stack pointer.
  DrawStack();
  panes_->update();
}

void SessionWindow::DrawStack() {
  TextGrid& grid = panes_->grid(PanesWidget::kStack);
  grid.Clear();
  const RegisterRecord& r = debugger_.registers();
  // With SR bit 0x2000 set the stack is read from ssp, otherwise from usp, and it fills as many
  // rows as the pane has.
  const std::vector<std::string> rows = StackRows(Reader(), (r.sr & 0x2000) ? r.ssp : r.usp, grid.rows());
  for (size_t i = 0; i < rows.size(); ++i) {
    grid.MoveTo(0, static_cast<int>(i));
    grid.Write(rows[i]);
  }
}

void SessionWindow::ShowCodeAt(uint32_t address) {
  // An odd address is rounded down to even (0x1001 shows from 0x1000), and the rows fill the code
  // pane.
  codeRows_ = RowsAround(Reader(), address & ~1u, CodeRows());
  DrawCode();
}

void SessionWindow::DrawCode() {
  TextGrid& grid = panes_->grid(PanesWidget::kCode);
  grid.Clear();
  const MemoryReader read = Reader();
  const uint32_t pc = debugger_.registers().pc;
  // The count is bounded by the grid and by codeRows_, whichever is shorter.
  for (int i = 0; i < grid.rows() && i < static_cast<int>(codeRows_.size()); ++i) {
    // FormatRow reads memory at draw time, so the text always shows memory as it is now.
    std::string text = FormatRow(read, codeRows_[static_cast<size_t>(i)], kCodeColumns);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    grid.MoveTo(0, i);
    grid.Write(text);
    // The row at PC is drawn red.
    if (codeRows_[static_cast<size_t>(i)].address == pc) grid.SetRowAttribute(i, kTextRed);
  }
  panes_->update();
}

// Positive: down (later code), negative: up.
void SessionWindow::ScrollCode(int rows) {
  // Scrolling needs a row to anchor on; with no rows, or a distance of zero, nothing changes.
  if (codeRows_.empty() || rows == 0) return;
  const MemoryReader read = Reader();
  const int shown = CodeRows();
  if (rows < 0) {
    // Up: up to -rows rows that come before the first are put on top, then the list is cut back to
    // the pane's height from the bottom.
    std::vector<CodeRow> before = RowsBefore(read, codeRows_.front().address, -rows);
    codeRows_.insert(codeRows_.begin(), before.begin(), before.end());
    codeRows_.resize(static_cast<size_t>(shown));
  } else {
    // Down: at most size-1 rows are dropped, so the last row survives as the anchor for the rows
    // added after it. For 32 rows and rows = 30, 30 are dropped and 30 added.
    codeRows_.erase(codeRows_.begin(), codeRows_.begin() + std::min<size_t>(static_cast<size_t>(rows), codeRows_.size() - 1));
    uint8_t bytes[16];
    while (static_cast<int>(codeRows_.size()) < shown) {
      const CodeRow& last = codeRows_.back();
      // Each new row starts where the last one ends: 2 bytes after a data word, or the length the
      // disassembler reports for an instruction decoded from 16 bytes.
      uint32_t length = 2;
      if (!last.dataWord) {
        read(last.address, bytes, sizeof bytes);
        char text[128];
        debugger_.Disassemble(bytes, last.address, text, sizeof text, &length);
      }
      codeRows_.push_back({last.address + length, false});
    }
  }
  DrawCode();
}

// The rows read memory when drawn: written code shows its new instructions.
void SessionWindow::MemoryWritten(uint32_t address, uint32_t length) {
  if (codeRows_.empty()) return;
  // The visible range runs from the first row to 10 bytes past the start of the last one, computed
  // in 64 bits so address + length cannot wrap. With rows from 0x1000 to 0x103C, a write is
  // redrawn if it touches [0x1000, 0x1046), so a write at 0x1046 is not.
  const uint64_t first = codeRows_.front().address, last = static_cast<uint64_t>(codeRows_.back().address) + 10;
  if (address < last && static_cast<uint64_t>(address) + length > first) DrawCode();
}

void SessionWindow::ConsoleChanged() {
  TextGrid& grid = panes_->grid(PanesWidget::kConsole);
  grid.Clear();
  const auto& lines = debugger_.console().lines();
  const size_t shown = std::min(lines.size(), static_cast<size_t>(grid.rows()));
  for (size_t i = 0; i < shown; ++i) {
    const ConsoleLine& line = lines[lines.size() - shown + i];
    grid.MoveTo(0, static_cast<int>(i));
    // Written one character at a time so each keeps its own attribute; the attributes string must
    // be at least as long as the text.
    for (size_t c = 0; c < line.text.size(); ++c) grid.Write(std::string_view(&line.text[c], 1), static_cast<uint8_t>(line.attributes[c]));
  }
  panes_->update();
}

int SessionWindow::ConsoleRows() const { return panes_->grid(PanesWidget::kConsole).rows(); }

void SessionWindow::SetCommandLine(const std::string& text) {
  command_->setText(QString::fromStdString(text));
  // The cursor goes to the end, ready for editing a recalled line.
  command_->setCursorPosition(static_cast<int>(command_->text().size()));
}

void SessionWindow::InsertIntoCommandLine(const std::string& text) { command_->insert(QString::fromStdString(text)); }

uint32_t SessionWindow::CodeRowAddress(int row) const {
  // Rows outside codeRows_ give address 0.
  return row >= 0 && row < static_cast<int>(codeRows_.size()) ? codeRows_[static_cast<size_t>(row)].address : 0;
}

void SessionWindow::PointerMoved(QPoint panesPoint, QPoint globalPoint) {
  lastGlobalPointer_ = globalPoint;
  auto word = panes_->WordAtPoint(panesPoint);
  // Leaving the code pane forgets the word, so coming back to the same word asks again.
  if (!word || word->pane != PanesWidget::kCode) {
    lastTipWord_.clear();
    QToolTip::hideText();
    return;
  }
  // The key includes the row, so one word on two rows counts as two. Only a change of word reaches
  // the debugger, not every pixel of movement over one word.
  const std::string key = std::to_string(word->row) + ":" + word->word;
  if (key == lastTipWord_) return;
  lastTipWord_ = key;
  debugger_.PointerOnCodeWord(word->word.c_str(), CodeRowAddress(word->row),
                              panes_->grid(PanesWidget::kCode).Row(word->row).c_str());
}

void SessionWindow::ShowOperandTip(const std::string& word, uint32_t rowAddress, const std::string& rowText) {
  std::optional<std::string> tip = OperandTip(word, rowAddress, rowText, debugger_.registers(), Reader());
  if (!tip) {
    QToolTip::hideText();
    return;
  }
  // The tip appears at the last pointer position, because this call carries no position of its
  // own.
  QToolTip::showText(lastGlobalPointer_, QString::fromStdString(*tip), panes_);
}

void SessionWindow::RelayMouseMessage(int32_t, int32_t, int32_t) {}

void SessionWindow::DoubleClicked(QPoint panesPoint) {
  auto word = panes_->WordAtPoint(panesPoint);
  if (!word) return;
  // Only code-pane words have a row address; words in other panes pass 0.
  const uint32_t rowAddress = word->pane == PanesWidget::kCode ? CodeRowAddress(word->row) : 0;
  if (word->pane == PanesWidget::kCode) {
    const std::string& row = panes_->grid(PanesWidget::kCode).Row(word->row);
    // An operand that evaluates is inserted at the cursor as bare upper-case hex: 0x1F40 inserts
    // "1F40". Sixteen characters hold any 32-bit value.
    if (auto operand = EvaluateOperand(word->word, rowAddress, OperandSize(row), debugger_.registers())) {
      char text[16];
      std::snprintf(text, sizeof text, "%X", operand->value);
      InsertIntoCommandLine(text);
      return;
    }
  }
  // Anything else, including code-pane words that do not evaluate, goes to the debugger.
  debugger_.WordDoubleClicked(word->pane, word->word.c_str(), rowAddress);
}

bool SessionWindow::HandleKey(QKeyEvent* event) {
  // Shift chooses between scrolling and history for Up/Down, and between the two F3 actions.
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_F1: debugger_.StepInto(); return true;
    case Qt::Key_F2: debugger_.StepOver(false); return true;
    case Qt::Key_F3:
      if (shift) debugger_.RunToBranchTarget();
      else debugger_.StepOver(true);
      return true;
    case Qt::Key_F11: debugger_.EndSession(); return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Shift+Up/Down scrolls one row. Plain Up/Down recalls history, leaves the line as it is
      // when there is none, and moves focus to the command line.
      if (shift) {
        ScrollCode(event->key() == Qt::Key_Up ? -1 : 1);
      } else {
        auto line = event->key() == Qt::Key_Up ? debugger_.HistoryPrevious() : debugger_.HistoryNext();
        if (line) SetCommandLine(*line);
        command_->setFocus();
      }
      return true;
    // A page is the pane height less two rows, so two rows stay on screen: 32 rows scroll by 30.
    case Qt::Key_PageUp: ScrollCode(-(CodeRows() - 2)); return true;
    case Qt::Key_PageDown: ScrollCode(CodeRows() - 2); return true;
    default: return false;
  }
}

void SessionWindow::ForwardToCommandLine(QKeyEvent* event) {
  command_->setFocus();
  // A new event is built and sent at once, while the original is still being delivered to the
  // panes.
  QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(), event->count());
  QApplication::sendEvent(command_, &copy);
}

bool SessionWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the command line and the button are checked. Session keys are consumed, so
  // the line edit never also acts on Up/Down.
  if (event->type() == QEvent::KeyPress && (watched == command_ || watched == continue_)) {
    if (HandleKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

// The dialog is a child of the main window, which may be gone before the debugger: the view the
// debugger keeps follows it through a guarded pointer.
class OwnedWindow final : public ISessionView {
 public:
  explicit OwnedWindow(SessionWindow* window) : window_(window) {}
  // If the main window has already destroyed the dialog, the pointer is null and nothing is
  // deleted twice.
  ~OwnedWindow() override { delete window_.data(); }
  void RunSession() override {
    if (window_) window_->RunSession();
  }
  void EndSession() override {
    if (window_) window_->EndSession();
  }
  void RegistersChanged(bool highlight) override {
    if (window_) window_->RegistersChanged(highlight);
  }
  void ShowCodeAt(uint32_t address) override {
    if (window_) window_->ShowCodeAt(address);
  }
  void MemoryWritten(uint32_t address, uint32_t length) override {
    if (window_) window_->MemoryWritten(address, length);
  }
  void ConsoleChanged() override {
    if (window_) window_->ConsoleChanged();
  }
  // Once the dialog is gone, 24 rows are reported.
  int ConsoleRows() const override { return window_ ? window_->ConsoleRows() : 24; }
  void SetCommandLine(const std::string& text) override {
    if (window_) window_->SetCommandLine(text);
  }
  void InsertIntoCommandLine(const std::string& text) override {
    if (window_) window_->InsertIntoCommandLine(text);
  }
  void ShowOperandTip(const std::string& word, uint32_t rowAddress, const std::string& rowText) override {
    if (window_) window_->ShowOperandTip(word, rowAddress, rowText);
  }
  void RelayMouseMessage(int32_t message, int32_t x, int32_t y) override {
    if (window_) window_->RelayMouseMessage(message, x, y);
  }

 private:
  QPointer<SessionWindow> window_;
};

}  // namespace

std::unique_ptr<ISessionView> CreateSessionWindow(CDebugger& debugger) {
  // A view needs a running application and a main window; without either, nothing is created.
  if (!QApplication::instance() || !debugger.mainWindow()) return nullptr;
  // The main window becomes the dialog's parent.
  return std::make_unique<OwnedWindow>(new SessionWindow(debugger, static_cast<QWidget*>(debugger.mainWindow())));
}

}  // namespace fennik
