#pragma once
// The general pane's own sections: "Shortcut" (the two global keys, with a warning under a key
// another program holds) and "Start over" (the button that opens the shell's reset sheet).
//
// Main thread only. The Session must outlive the sections.

#include <functional>

#include <QString>
#include <QWidget>

class QComboBox;

namespace tovik {

class Caption;
class StatusLine;
class Session;

class ShortcutSection : public QWidget {
  Q_OBJECT

 public:
  ShortcutSection(Session& session, std::function<void()> onHotKeyChange, QWidget* parent = nullptr);

 private:
  void refresh();

  Session& m_session;
  const std::function<void()> m_onHotKeyChange;
  QComboBox* m_panelKey;
  QComboBox* m_captureKey;
  StatusLine* m_panelWarning;
  StatusLine* m_captureWarning;
  // What the panel key's picker last followed: the desktop's key and the stored preset.
  QString m_shownBound;
  QString m_shownStored;
};

class ResetSection : public QWidget {
  Q_OBJECT

 public:
  ResetSection(std::function<void()> openReset, QWidget* parent = nullptr);
};

}  // namespace tovik
