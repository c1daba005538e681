/*
 * Builds the review of one change and keeps its widgets in step with a ChangeReview, which holds
 * the state. Edits, the edit toggle and undo first alter m_review and then call refresh, which
 * sets the diff, editor, buttons and notes from it again. The diff may arrive later from a
 * DiffWorker, so refresh asks for it and showDiff fills the views once it is there. Apply and
 * Reject go through m_review to the ChangeDesk; the pane does not close or replace itself
 * afterwards.
 */
#include "TovikKit/projects/ChangeReviewPane.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include "TovikKit/projects/CodeEditor.h"
#include "TovikKit/projects/DiffRowsView.h"
#include "TovikKit/projects/ReviewColours.h"
#include "TovikKit/projects/ReviewParts.h"
#include "TovikKit/projects/ReviewWidgets.h"

namespace tovik {

using namespace ReviewWidgets;

// The preview is moved into m_review, so the code below reads it through m_review.preview() and
// not through the parameter.
ChangeReviewPane::ChangeReviewPane(EditPreview preview, bool startEditing, ChangeDesk& desk, QWidget* parent)
    : QWidget(parent), m_review(std::move(preview), startEditing), m_desk(desk) {
  // Read once: the headline and the reason's placeholder keep this name for the life of the pane.
  const QString name = QString::fromStdString(desk.assistantName());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 12, 16, 12);
  header->setSpacing(12);
  QWidget* sign = symbol(m_review.preview().isNew ? Symbol::newFile : Symbol::changedFile,
                         ReviewColours::accent(this), 30, this);
  sign->setAccessibleName(m_review.preview().isNew ? "New file" : "Changed file");
  header->addWidget(sign);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  m_headline = label(QString::fromStdString(m_review.headline(name.toStdString())), TextStyle::caption, this,
                     ReviewColours::secondary(this));
  titles->addWidget(m_headline);
  titles->addWidget(label(QString::fromStdString(m_review.fileName()), TextStyle::title3, this, {}, true));
  auto* location = label(QString::fromStdString(m_review.location()), TextStyle::caption, this,
                         ReviewColours::secondary(this));
  location->setTextInteractionFlags(Qt::TextSelectableByMouse);
  location->setWordWrap(false);
  titles->addWidget(location);
  header->addLayout(titles);
  header->addStretch(1);
  if (!m_review.preview().isNew) {
    header->addWidget(new CountChip(QString::fromStdString(m_review.lineChip()), ReviewColours::secondary(this), this));
  }
  m_chips = new CountChips(this);
  header->addWidget(m_chips);
  column->addLayout(header);
  column->addWidget(divider(this));

  // Content: the diff, and below it the editor while editing.
  m_split = new DiffAndEditor(QString::fromStdString(m_review.hint()), "New lines", 110, 170, this);
  // The splitter owns both views; these pointers let the pane fill them directly.
  m_diff = m_split->diff();
  m_editor = m_split->editor();
  m_editor->setFirstLineNumber(m_review.preview().line);
  m_worker = new DiffWorker(this);
  column->addWidget(m_split, 1);
  column->addWidget(divider(this));

  // Footer.
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(12, 12, 12, 12);
  footer->setSpacing(8);
  auto* first = new QHBoxLayout;
  first->setSpacing(10);
  m_editButton = button({}, this);
  m_undoButton = button("Undo My Edits", this);
  m_changedNote = label("You changed the proposal.", TextStyle::caption, this, ReviewColours::warning(this));
  first->addWidget(m_editButton);
  first->addWidget(m_undoButton);
  first->addWidget(m_changedNote);
  first->addStretch(1);
  first->addWidget(label("Nothing is saved until you apply.", TextStyle::caption, this, ReviewColours::secondary(this)));
  footer->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setSpacing(10);
  m_reason = new QLineEdit(this);
  m_reason->setPlaceholderText(QString::fromStdString(ChangeReview::reasonPlaceholder(name.toStdString())));
  m_reason->setAccessibleName("Reason");
  m_reject = button("Reject", this);
  m_apply = button({}, this);
  m_apply->setDefault(true);
  second->addWidget(m_reason, 1);
  second->addWidget(m_reject);
  second->addWidget(m_apply);
  footer->addLayout(second);
  column->addLayout(footer);

  // The text must be in m_review before refresh runs, because refresh compares that text and also
  // hands it to the editor.
  connect(m_editor, &CodeEditor::textEdited, this, [this](const QString& text) {
    m_review.setNewText(text.toStdString());
    refresh();
  });
  // A long text's last keys may not be told yet: whatever acts on it takes them first.
  connect(m_editButton, &QPushButton::clicked, this, [this] {
    m_editor->flushEdits();
    m_review.toggleEditing();
    refresh();
    if (m_review.editing()) m_editor->setFocus();
  });
  connect(m_undoButton, &QPushButton::clicked, this, [this] {
    m_review.undoMyEdits();
    refresh();
  });
  connect(m_reason, &QLineEdit::textChanged, this, [this](const QString& text) { m_review.setReason(text.toStdString()); });
  connect(m_reason, &QLineEdit::returnPressed, this, [this] { m_review.submitReason(m_desk); });
  connect(m_reject, &QPushButton::clicked, this, [this] { m_review.reject(m_desk); });
  connect(m_apply, &QPushButton::clicked, this, [this] {
    m_editor->flushEdits();
    m_review.apply(m_desk);
  });

  // Comes after the widgets are built and connected, since refresh touches the editor, the buttons
  // and the note; it also gives the two buttons made without a title their first text.
  refresh();
  if (m_review.editing()) m_editor->scrollToFirstTintLater();
}

void ChangeReviewPane::showDiff(const ShownDiff& shown) {
  // Rows, counts and tints are set together from one ShownDiff, so the three views never describe
  // different texts.
  m_diff->setRows(shown.rows, shown.shortest);
  m_chips->set(shown.counts);
  m_editor->setHighlighted(shown.highlighted);
}

void ChangeReviewPane::refresh() {
  // One comparison per text; a large one is made off the main thread and shown when done.
  if (m_review.shownIsCurrent()) {
    showDiff(m_review.shown());
  } else {
    const std::string text = m_review.newText();
    // The callback carries its own copy of the text, because the user may type on while the
    // comparison runs. If "a" was asked for and the text is now "ab", setShown ignores the result
    // and the check after it keeps the outdated diff off the screen. Until a matching result
    // arrives, the views keep what they showed before.
    m_worker->request(m_review.preview(), text, false, [this, text](ShownDiff shown) {
      m_review.setShown(text, std::move(shown));
      if (m_review.shownIsCurrent()) showDiff(m_review.shown());
    });
  }
  m_split->setEditing(m_review.editing());
  // A hidden editor stays empty: filling it lays out the whole proposal.
  if (m_review.editing()) m_editor->setText(m_review.newText());
  const QString editTitle = m_review.editing() ? QString::fromUtf8("\u2713 Done Editing") : QString::fromUtf8("\u270E Edit Before Applying");
  m_editButton->setText(editTitle);
  // The visible title starts with a symbol; the accessible name leaves it out, so a screen reader
  // gets only the words.
  m_editButton->setAccessibleName(m_review.editing() ? "Done Editing" : "Edit Before Applying");
  m_undoButton->setVisible(m_review.changedByUser());
  m_changedNote->setVisible(m_review.changedByUser());
  m_apply->setText(QString::fromStdString(m_review.applyTitle()));
  m_apply->setAccessibleName(m_apply->text());
  // keyPressEvent relies on this state as well: Return applies only while the button is enabled.
  m_apply->setEnabled(m_review.canApply());
}

bool ChangeReviewPane::diffPending() const { return m_worker->busy(); }

void ChangeReviewPane::keyPressEvent(QKeyEvent* event) {
  // Keys the focused control left alone: Escape rejects, Return applies. Return in the
  // reason field was that field's own (it rejects only with a reason).
  m_editor->flushEdits();
  // A reason already typed goes along with the refusal, just as with the Reject button.
  if (event->key() == Qt::Key_Escape) {
    m_review.reject(m_desk);
    // Returning without the base class leaves the event accepted, so it does not travel on to the
    // window. There, an Escape that finds no review any more closes the window.
    return;
  }
  // QLineEdit passes Return on after its own signal, so the key arrives here too. Without the test
  // for m_reason, a Return meant to refuse with a reason could go on to apply the change.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focusWidget() != m_reason) {
    // Return on a focused button presses that button, not Apply.
    if (auto* focused = qobject_cast<QAbstractButton*>(focusWidget()); focused && focused != m_apply) {
      // click() does nothing on a disabled button, so Return there has no effect and does not fall
      // through to Apply.
      focused->click();
    } else if (m_apply->isEnabled()) {
      m_review.apply(m_desk);
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovik
