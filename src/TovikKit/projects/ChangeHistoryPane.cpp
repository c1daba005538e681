/*
 * Shows either an empty page or the list of changes beside the picked one's diff and editor. The
 * state lives in m_history: a handler changes it and then calls refresh, which sets the widgets
 * from it again. Undo and save run apart on the journal and post their outcome back, with
 * m_undoing and m_saving holding off a second one meanwhile. Diffs not yet at hand are asked of
 * m_worker and matched by key when they return, so a late one cannot replace a newer text's.
 */
#include "TovikKit/projects/ChangeHistoryPane.h"

#include <filesystem>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "TovikKit/projects/CodeEditor.h"
#include "TovikKit/projects/DiffRowsView.h"
#include "TovikKit/projects/ReviewColours.h"
#include "TovikKit/projects/ReviewParts.h"
#include "TovikKit/projects/ReviewWidgets.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"

namespace tovik {

using namespace ReviewWidgets;

namespace {

QString fileNameOf(const std::string& label) {
  return QString::fromStdString(std::filesystem::path(label).filename().string());
}

// One change of the list: file name, label cut at its start, relative date, on a rounded
// rectangle tinted with the accent when it is the change shown.
class ChangeRow final : public QAbstractButton {
 public:
  // The row keeps its own copy of the change, so it can still paint after a reload has replaced
  // the list. Whether it is current is fixed here; when the pick moves, rebuildList makes new
  // rows.
  ChangeRow(const RecordedChange& change, bool current, QWidget* parent)
      : QAbstractButton(parent), m_change(change), m_current(current) {
    // The row paints its text itself and sets no button text, so a screen reader needs this name.
    setAccessibleName(fileNameOf(change.label) + ", " + QString::fromStdString(change.label));
    setToolTip(PlainText::tip(QString::fromStdString(change.label)));
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  const RecordedChange& change() const { return m_change; }

  QSize sizeHint() const override {
    // Must match the steps of paintEvent: one name line, two small lines, two gaps of 2 and
    // margins of 6 above and below. With line heights of 16 and 13 that is 16 + 26 + 4 + 12 = 58.
    const int height = QFontMetrics(font(TextStyle::callout)).height() +
                       2 * QFontMetrics(font(TextStyle::caption2)).height() + 4 + 12;
    return {210, height};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ground = palette().color(QPalette::Window);
    // Keyboard focus alone gets a fainter tint than the change shown, so the two can be told
    // apart; a row that is both gets the stronger one.
    if (m_current || hasFocus()) {
      QColor fill = ReviewColours::accent(this);
      fill.setAlphaF(m_current ? 0.2 : 0.08);
      QPainterPath box;
      box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
      painter.fillPath(box, fill);
      // The tint is translucent, so the colour really behind the text is the tint laid over the
      // window colour; the date's colour is derived from it below.
      ground = ReviewColours::over(fill, ground);
    }
    const QRect inner = rect().adjusted(10, 6, -10, -6);
    int y = inner.top();
    const QFont name = font(TextStyle::callout, true);
    painter.setFont(name);
    painter.setPen(Skinned::primaryText(this));
    const int nameHeight = QFontMetrics(name).height();
    painter.drawText(QRect(inner.left(), y, inner.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(name).elidedText(fileNameOf(m_change.label), Qt::ElideRight, inner.width()));
    y += nameHeight + 2;
    const QFont small = font(TextStyle::caption2);
    const int smallHeight = QFontMetrics(small).height();
    painter.setFont(small);
    painter.setPen(ReviewColours::secondary(this));
    // Cut at the start, so the end of the path, which tells files of the same name apart, stays
    // readable.
    painter.drawText(QRect(inner.left(), y, inner.width(), smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(small).elidedText(QString::fromStdString(m_change.label), Qt::ElideLeft, inner.width()));
    y += smallHeight + 2;
    painter.setPen(ReviewColours::tertiary(this, ground));
    // Worked out at each paint, so the wording ages when the row is repainted without being
    // rebuilt.
    painter.drawText(QRect(inner.left(), y, inner.width(), smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(ChangeHistory::relativeDate(m_change.date, std::chrono::system_clock::now())));
  }

 private:
  // Hides QWidget::font within this class, which is why the base font is asked for by its
  // qualified name.
  QFont font(TextStyle style, bool bold = false) const {
    QFont font = Skinned::textFont(style, QWidget::font());
    font.setBold(bold);
    return font;
  }

  RecordedChange m_change;
  bool m_current;
};

}  // namespace

// Builds both pages once with empty labels; the refresh at the end fills them and chooses the
// page.
ChangeHistoryPane::ChangeHistoryPane(std::shared_ptr<EditJournal> edits, ChangeDesk& desk, QWidget* parent)
    : QWidget(parent), m_history(std::move(edits)), m_desk(desk) {
  m_stack = new QStackedLayout(this);

  // Empty state.
  m_empty = new QWidget(this);
  auto* empty = new QVBoxLayout(m_empty);
  empty->setContentsMargins(30, 30, 30, 30);
  empty->setSpacing(8);
  empty->addStretch(1);
  QWidget* glass = symbol(Symbol::searchDocument, ReviewColours::secondary(this), 44, m_empty);
  glass->setAccessibleName("No changes");
  empty->addWidget(glass, 0, Qt::AlignHCenter);
  for (QLabel* item : {label("No changes yet", TextStyle::headline, m_empty),
                       label("When your assistant changes a file in one of your projects, it shows up here.",
                             TextStyle::callout, m_empty, ReviewColours::secondary(this))}) {
    item->setAlignment(Qt::AlignCenter);
    item->setWordWrap(true);
    empty->addWidget(item);
  }
  empty->addStretch(1);
  m_stack->addWidget(m_empty);

  // The list and the detail.
  m_main = new QWidget(this);
  auto* row = new QHBoxLayout(m_main);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* scroll = new QScrollArea(m_main);
  scroll->setFixedWidth(230);
  // Rows take the width of the viewport, and with no horizontal scroll bar a long label is cut
  // instead of widening the list.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_listHolder = new QWidget(scroll);
  m_list = new QVBoxLayout(m_listHolder);
  m_list->setContentsMargins(4, 0, 4, 0);
  m_list->setSpacing(2);
  scroll->setWidget(m_listHolder);
  scroll->setAccessibleName("Recent changes");
  row->addWidget(scroll);
  row->addWidget(divider(m_main, true));

  auto* detail = new QWidget(m_main);
  auto* column = new QVBoxLayout(detail);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(14, 10, 14, 10);
  header->setSpacing(10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  m_status = label({}, TextStyle::caption, detail, ReviewColours::secondary(this));
  m_fileName = label({}, TextStyle::title3, detail, {}, true);
  m_label = label({}, TextStyle::caption, detail, ReviewColours::secondary(this));
  titles->addWidget(m_status);
  titles->addWidget(m_fileName);
  titles->addWidget(m_label);
  header->addLayout(titles, 1);
  header->addSpacing(10);
  m_chips = new CountChips(detail);
  header->addWidget(m_chips);
  m_edit = button("Edit", detail);
  m_undo = button("Undo", detail);
  m_cancel = button("Cancel", detail);
  m_save = button("Save", detail);
  // All four share the header; refresh shows Edit and Undo, or Cancel and Save while editing.
  for (QPushButton* b : {m_edit, m_undo, m_cancel, m_save}) header->addWidget(b);
  column->addLayout(header);
  m_message = label({}, TextStyle::caption, detail, ReviewColours::warning(this));
  m_message->setContentsMargins(14, 0, 14, 6);
  m_message->setWordWrap(true);
  column->addWidget(m_message);
  column->addWidget(divider(detail));
  m_split = new DiffAndEditor("This is the whole file, with changed lines tinted green. The view above follows as you "
                              "type. Save writes it to disk.",
                              "File text", 140, 220, detail);
  m_diff = m_split->diff();
  m_editor = m_split->editor();
  m_worker = new DiffWorker(this);
  column->addWidget(m_split, 1);
  row->addWidget(detail, 1);
  m_stack->addWidget(m_main);

  connect(m_edit, &QPushButton::clicked, this, [this] {
    // The draft must be set before refresh, which opens the editor and puts the draft in it; only
    // then does the editor get the focus.
    m_history.edit();
    refresh();
    m_editor->setFocus();
  });
  connect(m_undo, &QPushButton::clicked, this, [this] {
    // The second click of a double click would undo the change the first one left newest:
    // one gesture, one change.
    if (m_undoing || (m_lastUndo.isValid() && m_lastUndo.elapsed() < QApplication::doubleClickInterval())) return;
    // Started only by an accepted click, so ignored clicks do not lengthen the wait. With an
    // interval of 400 ms, a click 250 ms after the first is dropped even if the undo is already
    // back; one at 450 ms counts unless m_undoing still holds.
    m_lastUndo.start();
    m_undoing = true;
    refresh();
    // The pane may be gone before the outcome is back. The work apart uses only the journal; the
    // pane is touched in the posted function, after the check.
    QPointer<ChangeHistoryPane> self(this);
    runApartInOrder([self, journal = m_history.journal()] {
      auto outcome = journal->undoLast();
      appPost(
          [self, outcome = std::move(outcome)] {
            if (!self) return;
            // Cleared before refresh, which would otherwise leave Undo disabled.
            self->m_undoing = false;
            self->m_history.undone(outcome, self->m_desk);
            self->refresh();
          });
    });
  });
  connect(m_cancel, &QPushButton::clicked, this, [this] {
    m_history.cancel();
    refresh();
  });
  connect(m_save, &QPushButton::clicked, this, [this] { save(); });
  connect(m_editor, &CodeEditor::textEdited, this, [this](const QString& text) {
    // The new draft changes shownKey, so the refresh asks for a diff of the text just typed.
    m_history.setDraft(text.toStdString());
    refresh();
  });
  refresh();
}

void ChangeHistoryPane::save() {
  // A long text's last keys may not be told yet.
  m_editor->flushEdits();
  // Read after the flush, which may still change the draft that canSave compares and the work
  // below copies.
  const auto change = m_history.current();
  if (m_saving || !change || !m_history.canSave()) return;
  // Set before refresh, which then makes the editor read-only and disables Save and Cancel until
  // the outcome is back.
  m_saving = true;
  refresh();
  QPointer<ChangeHistoryPane> self(this);
  // Id, label and draft are copied, so the write stays with this change and text even if another
  // row is picked meanwhile.
  runApartInOrder([self, journal = m_history.journal(), id = change->id, label = change->label,
                   draft = m_history.draft()] {
    auto outcome = journal->revise(id, draft);
    appPost([self, outcome = std::move(outcome), label] {
      if (!self) return;
      self->m_saving = false;
      // Save is offered only for a draft that differs from the change's text.
      self->m_history.saved(outcome, label, true, self->m_desk);
      self->refresh();
    });
  });
}

void ChangeHistoryPane::transcriptChanged() {
  // Returns at once when the journal's revision is unchanged, so this can be called often.
  m_history.reload();
  refresh();
}

void ChangeHistoryPane::chatChanged() {
  m_history.chatChanged();
  refresh();
}

void ChangeHistoryPane::rebuildList() {
  // The rows change only with the list, the pick or a date; typing in the editor keeps them.
  const auto current = m_history.current();
  // With b picked of b and a, the key is "b|b@<date>|a@<date>": a new pick, a new or missing
  // change or another date each gives a different key.
  std::string key = current ? current->id : "";
  for (const RecordedChange& change : m_history.changes()) {
    key += "|" + change.id + "@" + std::to_string(change.date.time_since_epoch().count());
  }
  if (key == m_listKey) return;
  m_listKey = key;
  // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
  // widget goes by deleteLater because this may run inside the click of that very row; hiding it
  // takes it off the screen until then.
  while (QLayoutItem* item = m_list->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  auto* heading = label("Recent changes", TextStyle::caption, m_listHolder, ReviewColours::secondary(this));
  heading->setContentsMargins(10, 10, 10, 4);
  m_list->addWidget(heading);
  for (const RecordedChange& change : m_history.changes()) {
    auto* row = new ChangeRow(change, current && current->id == change.id, m_listHolder);
    // The handler keeps its own id, as the loop's reference points into a list that reload
    // replaces.
    const std::string id = change.id;
    connect(row, &QAbstractButton::clicked, this, [this, id] {
      m_history.select(id);
      refresh();
    });
    m_list->addWidget(row);
  }
  // Takes up the spare height, so a short list stays at the top.
  m_list->addStretch(1);
}

void ChangeHistoryPane::refresh() {
  const auto change = m_history.current();
  // Nothing on the main page is updated while it is hidden; the next refresh with a change brings
  // it up to date.
  if (!change) {
    m_stack->setCurrentWidget(m_empty);
    return;
  }
  m_stack->setCurrentWidget(m_main);
  rebuildList();
  const bool editing = m_history.editingCurrent();
  m_status->setText(QString::fromStdString(m_history.statusWord()));
  ReviewWidgets::recolour(m_status, editing ? ReviewColours::warning(this) : ReviewColours::secondary(this));
  m_fileName->setText(fileNameOf(change->label));
  const QString full = QString::fromStdString(change->label);
  // The label may not have its width yet when the constructor calls this, so at least 120 pixels
  // are assumed; a width of 0 would leave nothing to read.
  m_label->setText(m_label->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(120, m_label->width())));
  m_label->setToolTip(PlainText::tip(full));
  m_edit->setVisible(!editing);
  m_undo->setVisible(!editing);
  m_cancel->setVisible(editing);
  m_save->setVisible(editing);
  m_edit->setEnabled(m_history.canEdit());
  m_edit->setToolTip(QString::fromStdString(m_history.editTip()));
  m_undo->setEnabled(m_history.canUndo() && !m_undoing);
  m_undo->setToolTip(QString::fromStdString(m_history.undoTip()));
  m_save->setEnabled(m_history.canSave() && !m_saving);
  // Once the draft is handed over for writing, cancelling could no longer take it back.
  m_cancel->setEnabled(!m_saving);
  m_editor->setEditable(!m_saving);
  m_message->setText(QString::fromStdString(m_history.message()));
  m_message->setVisible(!m_history.message().empty());
  m_split->setEditing(editing);
  if (editing) m_editor->setText(m_history.draft());
  // One comparison per change and text; a large one is made off the main thread.
  if (m_history.shownIsCurrent()) {
    // The key matches, so shown returns the kept diff without comparing again.
    showDiff(m_history.shown());
  } else {
    // The key is taken together with the preview, so it names exactly the text being compared.
    // Until the answer comes, the earlier diff stays on view.
    const std::string key = m_history.shownKey();
    const EditPreview preview = m_history.preview(*change);
    m_worker->request(preview, preview.newText, true, [this, key](ShownDiff shown) {
      m_history.setShown(key, std::move(shown));
      // setShown drops a diff whose key is out of date. Calling shown without this check would
      // then make the comparison here, on the main thread.
      if (m_history.shownIsCurrent()) showDiff(m_history.shown());
    });
  }
}

void ChangeHistoryPane::showDiff(const ShownDiff& shown) {
  m_chips->set(shown.counts);
  m_diff->setRows(shown.rows, shown.shortest);
  // The positions count lines of the new text, which is the draft while editing, so they fit the
  // editor only then.
  if (m_history.editingCurrent()) m_editor->setHighlighted(shown.highlighted);
}

void ChangeHistoryPane::keyPressEvent(QKeyEvent* event) {
  // Comes first because the flush may report a last edit, whose refresh decides whether Save is
  // enabled below.
  m_editor->flushEdits();
  if (m_history.editingCurrent() && !m_saving) {
    if (event->key() == Qt::Key_Escape) {
      m_history.cancel();
      refresh();
      return;
    }
    // Covers Return and the keypad's Enter. With Save disabled, as for a draft equal to the
    // written text, the key goes on to QWidget.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_save->isEnabled()) {
      save();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovik
