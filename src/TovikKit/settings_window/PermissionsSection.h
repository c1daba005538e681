#pragma once
// The "Permissions" section: one row per part of the desktop that Tovik needs (title and
// what it means or what to do, then "Allowed", "Not allowed" in red or "Not allowed yet",
// and "Open Settings" where the desktop's settings can help), then a caption. The states are
// read afresh, off the main thread, each time refresh() is called (the window calls it when
// the app becomes active again); the section changes no setting.
//
// Main thread only.

#include <functional>
#include <string_view>
#include <vector>

#include <QWidget>

#include "TovikKit/settings_window/PermissionRows.h"

class QPushButton;

namespace tovik {

class Caption;

class PermissionsSection : public QWidget {
  Q_OBJECT

 public:
  // Opens a panel of the desktop's settings; unset: no buttons.
  using OpenSettings = std::function<void(std::string_view panel)>;

  PermissionsSection(PermissionProbes probes, OpenSettings openSettings, QWidget* parent = nullptr);
  ~PermissionsSection() override;

  // Reads the states again; a read already running is followed by one more.
  void refresh();
  // The states shown, in row order; empty until the first read is done.
  [[nodiscard]] const std::vector<PermissionStatus>& shown() const { return m_shown; }

 protected:
  void showEvent(QShowEvent* event) override;

 signals:
  // A read finished and the rows show it.
  void refreshed();

 private:
  struct Row {
    PermissionKind kind;
    Caption* detail;
    Caption* status;
    QPushButton* open;
  };
  void show(const PermissionRows::Reading& reading);

  const PermissionProbes m_probes;
  const OpenSettings m_openSettings;
  std::vector<Row> m_rows;
  std::vector<PermissionStatus> m_shown;
  bool m_reading = false;
  bool m_again = false;
};

}  // namespace tovik
