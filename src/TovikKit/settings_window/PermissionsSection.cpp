/*
 * Builds one row of labels and a button for each permission kind and fills them from a reading
 * taken in the background. refresh() starts a read on another thread, the result is posted back,
 * and show() writes it into the rows and emits refreshed(). Two flags keep at most one read
 * running per section: m_reading marks it, and m_again remembers that a newer one was asked for
 * meanwhile.
 */
#include "TovikKit/settings_window/PermissionsSection.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPointer>

#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

PermissionsSection::PermissionsSection(PermissionProbes probes, OpenSettings openSettings, QWidget* parent)
    : QWidget(parent), m_probes(std::move(probes)), m_openSettings(std::move(openSettings)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Permissions", this);
  outer->addWidget(section);
  for (PermissionKind kind : PermissionRows::all()) {
    const QString title = q(PermissionRows::title(kind));
    auto* line = new QHBoxLayout;
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* name = PlainText::label(title, this);
    words->addWidget(name);
    auto* detail = new Caption({}, CaptionTone::secondary, this);
    detail->setAccessibleDescription(title + " detail");
    words->addWidget(detail);
    line->addLayout(words, 1);
    auto* status = new Caption({}, CaptionTone::secondary, this);
    status->setWordWrap(false);
    status->setAccessibleDescription(title + " status");
    line->addWidget(status, 0, Qt::AlignVCenter);
    auto* open = new QPushButton("Open Settings", this);
    open->setAccessibleName("Open Settings for " + title);
    open->setAutoDefault(false);
    // Hidden until a reading shows that this row needs it.
    open->hide();
    line->addWidget(open, 0, Qt::AlignVCenter);
    section->rows()->addLayout(line);
    // The button is wired only where there is a panel to open and a way to open it; show() tests
    // the same two conditions before making it visible.
    if (const auto panel = PermissionRows::settingsPanel(kind); panel && m_openSettings) {
      connect(open, &QPushButton::clicked, this, [this, panel = *panel] { m_openSettings(panel); });
    }
    // Rows are added in the order of all(), so a row's index is also its index in a reading's
    // states.
    m_rows.push_back({kind, detail, status, open});
  }
  section->rows()->addWidget(new Caption(q(PermissionRows::caption()), CaptionTone::secondary, this));
}

PermissionsSection::~PermissionsSection() = default;

void PermissionsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window is restored;
  // only a show made by the program starts a read here.
  if (!event->spontaneous()) refresh();
}

void PermissionsSection::refresh() {
  // However many calls arrive during a read, they set the same flag and lead to one further read:
  // three calls while one runs make two reads in total.
  if (m_reading) {
    m_again = true;
    return;
  }
  m_reading = true;
  // The probes may wait on the bus or a program: never on the main thread, and never waited
  // for at quit.
  runApart([self = QPointer<PermissionsSection>(this), probes = m_probes] {
    PermissionRows::Reading reading = PermissionRows::readAll(probes);
    appPost([self, reading = std::move(reading)] {
      // The section may have been deleted while the probes ran; the guarded pointer is then null
      // and the result is dropped.
      if (!self) return;
      // Must be cleared before the refresh() below, which would otherwise only set m_again and
      // start nothing.
      self->m_reading = false;
      self->show(reading);
      if (self->m_again) {
        self->m_again = false;
        self->refresh();
      }
    });
  });
}

void PermissionsSection::show(const PermissionRows::Reading& reading) {
  const std::vector<PermissionStatus>& states = reading.states;
  m_shown = states;
  for (size_t i = 0; i < m_rows.size() && i < states.size(); ++i) {
    const Row& row = m_rows[i];
    const PermissionStatus status = states[i];
    row.detail->setText(QString::fromStdString(PermissionRows::detail(row.kind, reading, i)));
    row.status->setText(q(PermissionRows::statusText(row.kind, reading, i)));
    // Follows the stored state, so a calendar whose library would not load shows "Can't load" in
    // the error tone, as readAll() has set it to denied.
    row.status->setTone(status == PermissionStatus::denied ? CaptionTone::error : CaptionTone::secondary);
    row.open->setVisible(status != PermissionStatus::allowed && m_openSettings &&
                         PermissionRows::settingsPanel(row.kind));
  }
  emit refreshed();
}

}  // namespace tovik
