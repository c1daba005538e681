/*
 * Draws the project list and turns clicks and typing into calls on ProjectsPane, which changes the
 * settings; refresh then copies the settings and the pane's state back into the widgets. The pane
 * sends no signals, so handlers that change what it shows call refresh themselves, while changes
 * made elsewhere arrive through Session::settingsChanged. Rows are rebuilt when a name or path
 * differs from what was drawn and are otherwise updated in place. What lies at a path is looked up
 * off the main thread, cached by path and shown once the answer is posted back. Drafting sheets
 * come one at a time from the pane's queue.
 */
#include "TovikKit/settings_window/ProjectsSection.h"

#include <QCoreApplication>

#include <set>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/ProjectDraftSheet.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/Typing.h"
#include "TovikKit/looks/AccessibleToggles.h"
#include "TovikKit/looks/Announcer.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// A caption of one line that keeps both ends of a long path.
class PathLabel : public Caption {
 public:
  explicit PathLabel(QWidget* parent) : Caption({}, CaptionTone::secondary, parent) {
    setWordWrap(false);
    // The text is cut to the width, so the width must not depend on the text: with Ignored the
    // layout takes no size hint from it, and the label can shrink and grow with the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setPath(const QString& path) {
    m_path = path;
    setToolTip(PlainText::tip(path));
    setAccessibleName(path);
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    Caption::resizeEvent(event);
    elide();
  }

 private:
  // Starts from the full m_path, so a label that was narrowed gets its text back when widened. The
  // floor of 40 pixels covers a label without a real width yet: at width 0 the path is cut for 40.
  void elide() { setText(fontMetrics().elidedText(m_path, Qt::ElideMiddle, std::max(width(), 40))); }
  QString m_path;
};

// Hides and detaches the widget at once, so neither the layout nor a search among children finds
// it next to its replacement; the memory goes later, from the event loop.
void retire(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();  // its own button may be the one being handled
}

}  // namespace

// Handles to the parts of a row that are updated after it is built; "Remove" is absent because its
// look does not change. The pointers own nothing: the widgets belong to their Qt parents, so
// dropping a Row without retire would leave its widgets on screen.
struct ProjectsSection::Row {
  QWidget* widget = nullptr;
  QLineEdit* name = nullptr;
  QPushButton* rename = nullptr;
  PathLabel* path = nullptr;
  Caption* kind = nullptr;
  Caption* readers = nullptr;
  QToolButton* disclosure = nullptr;
  QWidget* notesBox = nullptr;
  NotesEditor* notes = nullptr;
  QPushButton* draft = nullptr;
};

ProjectsSection::ProjectsSection(Session& session, Chooser chooser, OffMain offMain, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_chooser(chooser ? std::move(chooser) : Chooser(&ProjectsSection::chooseInDialog)),
      m_offMain(offMain ? std::move(offMain) : OffMain([](std::function<void(std::stop_token)> work) {
        runApart([work = std::move(work)] { work({}); });
      })),
      m_pane(std::make_unique<ProjectsPane>(session, QDir::homePath().toStdString())) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Projects", this);
  outer->addWidget(section);

  m_empty = new Caption("No projects yet. Add a folder or a file so the Code skill can read your code.",
                        CaptionTone::secondary, this);
  section->rows()->addWidget(m_empty);
  m_rows = new QWidget(this);
  auto* rows = new QVBoxLayout(m_rows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(10);
  section->rows()->addWidget(m_rows);
  m_message = new Caption({}, CaptionTone::error, this);
  m_message->setAccessibleDescription("Projects message");
  section->rows()->addWidget(m_message);

  auto* input = new QHBoxLayout;
  m_path = new QLineEdit(this);
  m_path->setAccessibleName("Path");
  m_path->setPlaceholderText("Paste or type a path, such as ~/dev/my-app");
  input->addWidget(m_path, 1);
  m_add = new QPushButton("Add", this);
  m_add->setAccessibleName("Add");
  // Inside a QDialog an auto-default button can answer Return as well, which the path field
  // already handles through returnPressed.
  m_add->setAutoDefault(false);
  input->addWidget(m_add);
  auto* browse = new QPushButton("Browse…", this);
  browse->setAccessibleName("Browse…");
  browse->setAutoDefault(false);
  input->addWidget(browse);
  section->rows()->addLayout(input);
  m_privacy = new Caption({}, CaptionTone::secondary, this);
  section->rows()->addWidget(m_privacy);

  Typing::onTyped(m_path, this, [this](const QString& text) {
    m_pane->setProjectPath(text.toStdString());
    refresh();
  });
  connect(m_path, &QLineEdit::returnPressed, this, &ProjectsSection::addTyped);
  connect(m_add, &QPushButton::clicked, this, &ProjectsSection::addTyped);
  connect(browse, &QPushButton::clicked, this, &ProjectsSection::browse);
  connect(&m_session, &Session::settingsChanged, this, &ProjectsSection::refresh);
  refresh();
}

ProjectsSection::~ProjectsSection() {
  // The sheet is a child of the window and not of this section, so it may outlive it; its callback
  // must not be left to reach a section that is gone.
  if (m_sheet) m_sheet->onDone = nullptr;
}

ProjectDraftSheet* ProjectsSection::draftSheet() const { return m_sheet.data(); }

void ProjectsSection::addTyped() {
  m_pane->addTyped();
  refresh();
  showDraftSheet();
}

void ProjectsSection::browse() {
  const auto chosen = m_chooser(window());
  if (chosen.empty()) return;
  m_pane->addChosen(chosen);
  refresh();
  showDraftSheet();
}

void ProjectsSection::showDraftSheet() {
  if (m_sheet || m_pane->draftQueue().empty()) return;
  auto* sheet = new ProjectDraftSheet(m_session, m_pane->draftQueue().front(), window());
  m_sheet = sheet;
  // Tells apart the two ways a sheet can end. With A, B and C queued, finishing A through its
  // buttons sets the flag and B follows; closing B otherwise leaves it false, so the destroyed
  // handler empties the queue and C is not offered. It is shared because both handlers outlast
  // this call.
  auto done = std::make_shared<bool>(false);
  QPointer<ProjectsSection> self(this);
  sheet->onDone = [self, done] {
    *done = true;
    if (!self) return;
    // Cleared by hand because the sheet still exists at this point, and showDraftSheet does
    // nothing while m_sheet is set.
    self->m_sheet = nullptr;
    self->m_pane->draftDone();
    // The sheet deletes itself after this; the next one comes once it has gone.
    QTimer::singleShot(0, self, [self] {
      if (self) self->showDraftSheet();
    });
  };
  connect(sheet, &QObject::destroyed, this, [this, done] {
    if (!*done) m_pane->draftClosed();
  });
  sheet->open();
}

void ProjectsSection::refresh() {
  const AppSettings& settings = m_session.settings();
  m_empty->setVisible(settings.projects.empty());
  rebuildRows();
  for (const ProjectEntry& project : settings.projects) {
    if (auto row = m_rowParts.find(project.name); row != m_rowParts.end()) refreshRow(*row->second, project);
  }
  m_message->setText(q(m_pane->message()));
  m_message->setVisible(!m_pane->message().empty());
  // Written only when the two differ: typing stores its text in the pane before refresh runs, so
  // the field is left alone then, while a text changed by the pane itself is shown.
  if (m_path->text().toStdString() != m_pane->projectPath()) Typing::show(m_path, q(m_pane->projectPath()));
  m_add->setEnabled(m_pane->canAdd());
  m_privacy->setText(q(ProjectsPane::privacyCaption(settings)));
}

void ProjectsSection::rebuildRows() {
  const AppSettings& settings = m_session.settings();
  std::string drawn;
  // Name and path are what a row's handlers capture, so a change in either calls for new rows.
  // Notes are left out, so typing them does not tear down the editor in use. The separators keep
  // pairs apart: name "ab" with path "c" and name "a" with path "bc" would otherwise both begin
  // with "abc".
  for (const ProjectEntry& project : settings.projects) drawn += project.name + '\0' + project.path + '\n';
  if (drawn == m_rowsDrawn) return;
  m_rowsDrawn = drawn;

  std::set<std::string> open;
  for (const auto& [name, row] : m_rowParts) {
    // Open notes are remembered by name, so a row that comes back under a new name starts closed.
    if (row->disclosure->isChecked()) open.insert(name);
    retire(row->widget);
  }
  m_rowParts.clear();

  for (const ProjectEntry& project : settings.projects) {
    auto row = std::make_unique<Row>();
    // Copies for the handlers: an action may change the settings and rebuild the rows while its
    // handler runs, and a reference into the project list might not survive that.
    const std::string name = project.name;
    const std::string path = project.path;
    const QString n = q(name);
    row->widget = new QWidget(m_rows);
    auto* column = new QVBoxLayout(row->widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    row->name = new QLineEdit(row->widget);
    row->name->setAccessibleName("Name of " + n);
    row->name->setMaximumWidth(160);
    top->addWidget(row->name);
    row->rename = new QPushButton("Rename", row->widget);
    row->rename->setAccessibleName("Rename " + n);
    row->rename->setAutoDefault(false);
    top->addWidget(row->rename);
    top->addStretch(1);
    auto* remove = new QPushButton("Remove", row->widget);
    remove->setAccessibleName("Remove " + n);
    remove->setAutoDefault(false);
    top->addWidget(remove);
    column->addLayout(top);

    auto* where = new QHBoxLayout;
    where->setSpacing(6);
    row->path = new PathLabel(row->widget);
    row->path->setPath(q(path));
    where->addWidget(row->path, 1);
    row->kind = new Caption({}, CaptionTone::secondary, row->widget);
    row->kind->setWordWrap(false);
    row->kind->setAccessibleDescription("Kind of " + n);
    where->addWidget(row->kind);
    column->addLayout(where);

    row->readers = new Caption({}, CaptionTone::secondary, row->widget);
    row->readers->setAccessibleName("Readers of " + n);
    column->addWidget(row->readers);

    row->disclosure = new QToolButton(row->widget);
    row->disclosure->setCheckable(true);
    AccessibleToggles::markAsSwitch(row->disclosure);  // its state is said, open or not
    row->disclosure->setChecked(open.contains(name));
    row->disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->disclosure->setAutoRaise(true);
    row->disclosure->setFont(Skinned::textFont(TextStyle::caption, font()));
    row->disclosure->setAccessibleName("Notes of " + n);
    column->addWidget(row->disclosure, 0, Qt::AlignLeft);
    row->notesBox = new QWidget(row->widget);
    auto* notesColumn = new QVBoxLayout(row->notesBox);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(4);
    row->notes = new NotesEditor("Notes text of " + n,
                                 "What should your assistant know about " + n +
                                     "? Stack, layout, conventions, where things live. Markdown is fine.",
                                 row->notesBox);
    notesColumn->addWidget(row->notes);
    row->draft = new QPushButton(row->notesBox);
    row->draft->setAutoDefault(false);
    notesColumn->addWidget(row->draft, 0, Qt::AlignLeft);
    column->addWidget(row->notesBox);
    // Set by hand because the toggled handler is connected further down and did not see setChecked
    // above.
    row->notesBox->setVisible(row->disclosure->isChecked());

    // The Row lives on the heap, so this address stays good when the unique_ptr moves into
    // m_rowParts.
    Row* parts = row.get();
    Typing::onTyped(row->name, this, [this, name](const QString& text) {
      m_pane->setNameDraft(name, text.toStdString());
      refresh();
    });
    const auto rename = [this, name] {
      m_pane->rename(name);
      refresh();
    };
    connect(row->name, &QLineEdit::returnPressed, this, rename);
    connect(row->rename, &QPushButton::clicked, this, rename);
    connect(remove, &QPushButton::clicked, this, [this, name] {
      m_pane->remove(name);
      refresh();
    });
    connect(row->disclosure, &QToolButton::toggled, this, [parts](bool on) {
      parts->notesBox->setVisible(on);
      parts->disclosure->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });
    connect(row->notes, &NotesEditor::edited, this,
            [this, path](const QString& text) { m_pane->setNotes(path, text.toStdString()); });
    connect(row->draft, &QPushButton::clicked, this, [this, name] {
      m_pane->draft(name);
      showDraftSheet();
    });

    m_rows->layout()->addWidget(row->widget);
    row->widget->show();
    m_rowParts[name] = std::move(row);
  }
}

void ProjectsSection::refreshRow(Row& row, const ProjectEntry& project) {
  const AppSettings& settings = m_session.settings();
  const QString shown = q(m_pane->shownName(project.name));
  if (row.name->text() != shown) Typing::show(row.name, shown);
  row.rename->setVisible(shown != q(project.name));

  // While a path is looked at again (each showing), the row keeps the kind it shows: blanked and
  // set back, it would tell a screen reader twice of nothing new.
  const std::optional<std::string> checked = checkedKind(project.path);
  // A new row with no answer yet has an empty kind, which counts as neither missing nor found: the
  // tone stays secondary and the draft button stays enabled.
  const std::string kind = checked.value_or(row.kind->text().toStdString());
  row.kind->setText(q(kind));
  row.kind->setTone(kind == "not found" ? CaptionTone::error : CaptionTone::secondary);

  const auto readers = ProjectsPane::readers(settings, project);
  row.readers->setVisible(readers.has_value());
  if (readers) {
    row.readers->setText(q(readers->text));
    row.readers->setTone(readers->warning ? CaptionTone::warning : CaptionTone::secondary);
  }

  row.disclosure->setText(q(ProjectsPane::notesLabel(project.notes)));
  row.disclosure->setArrowType(row.disclosure->isChecked() ? Qt::DownArrow : Qt::RightArrow);
  row.notes->showText(q(project.notes));
  row.draft->setText(project.notes.empty() ? "Draft from Project…" : "Redraft from Project…");
  Announcer::keepName(row.draft, row.draft->text() + " " + q(project.name));
  row.draft->setEnabled(kind != "not found");
}

std::optional<std::string> ProjectsSection::checkedKind(const std::string& path) {
  if (const auto found = m_kinds.find(path); found != m_kinds.end()) return found->second;
  // Visibility is tested before the insert, so a hidden section does not mark a path as being
  // checked with no check behind it. A failed insert stops a second check for a path whose answer
  // is still due.
  if (!isVisible() || !m_checking.insert(path).second) return std::nullopt;
  // A stat that hangs holds only its own copy of the path; a kind for a gone section is dropped.
  m_offMain([self = QPointer<ProjectsSection>(this), path](std::stop_token stop) {
    std::string kind = ProjectsPane::kind(path);
    if (stop.stop_requested()) return;
    appPost(
        [self, path, kind = std::move(kind)] {
          if (!self) return;
          self->m_checking.erase(path);
          self->m_kinds[path] = kind;
          // Comes back to checkedKind, which now finds the path in m_kinds, so no new check starts
          // for it.
          self->refresh();
        });
  });
  return std::nullopt;
}

void ProjectsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A path may have come or gone meanwhile: each is looked at again once.
  m_kinds.clear();
  refresh();
}

std::vector<ProjectsPane::Chosen> ProjectsSection::chooseInDialog(QWidget* parent) {
  QFileDialog dialog(parent, "Choose project folders or single files the assistant may read");
  // Qt's own dialog, so that folders and files can be chosen together.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setLabelText(QFileDialog::Accept, "Add");
  dialog.setDirectory(QDir::home());
  for (auto* view : dialog.findChildren<QAbstractItemView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);

  // "Add" takes what is selected, folders included, instead of opening a selected folder.
  QStringList picked;
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    // Removes the dialog's own answer to the button; left connected, it would run besides the
    // handler below and could open a selected folder.
    disconnect(buttons, &QDialogButtonBox::accepted, &dialog, nullptr);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, &picked] {
      auto* list = dialog.findChild<QAbstractItemView*>("listView");
      auto* model = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
      if (model) {
        for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
          // A row selected in the detail view yields an index for each column; taking column 0
          // alone adds its path once instead of four times.
          if (index.column() == 0) picked << model->filePath(index);
        }
      }
      if (picked.isEmpty()) picked = dialog.selectedFiles();
      // done is protected in QFileDialog but public in QDialog, hence the cast; the call is
      // virtual, so the file dialog's own version still runs.
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);
    });
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<ProjectsPane::Chosen> chosen;
  for (const QString& path : picked) {
    // Something that is gone by now counts as a folder.
    const QFileInfo info(path);
    // Both tests are needed: isDir() is false for a missing path too, so without exists() it would
    // pass for a file.
    chosen.push_back({path.toStdString(), info.exists() && !info.isDir()});
  }
  return chosen;
}

}  // namespace tovik
