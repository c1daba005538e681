#pragma once
// A row of icon-and-title tabs drawn in the skin (the settings window's panes). The selected
// tab shows its icon and title in the accent on a rounded rectangle of the accent at 0.16
// opacity, its corners the skin's radius held to 2 to 8. The selection belongs to the owner:
// choosing a tab (click, Space or Enter, arrow keys, or the accessible press) tells it through
// `chosen`; setSelection never does. A selection that names no tab shows none selected.
//
// Main thread only.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <vector>

namespace tovik {

class SkinTabStrip : public QWidget {
  Q_OBJECT

 public:
  struct Tab {
    QString id;
    QString title;   // text under the icon; also the accessible name
    QString symbol;  // icon theme name
  };

  explicit SkinTabStrip(std::vector<Tab> tabs, QWidget* parent = nullptr);

  void setSelection(const QString& id);
  [[nodiscard]] const QString& selection() const { return m_selection; }
  // The corner radius of the selected tab's rectangle under the current skin.
  [[nodiscard]] double cornerRadius() const;
  // The tab buttons, in order (for layout and tests).
  [[nodiscard]] const std::vector<QAbstractButton*>& buttons() const { return m_buttons; }

 signals:
  // The user chose the tab `id`; the selection has already moved to it.
  void chosen(const QString& id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(int index);

  std::vector<Tab> m_tabs;
  std::vector<QAbstractButton*> m_buttons;
  QString m_selection;
};

}  // namespace tovik
