#pragma once
// The assistant picker: every open chat as a card with the assistant's live face, colour,
// state and how much its memory keeps, every open terminal as a row, and a "New Tovik" row.
// It keeps no state: its owner (the chat panel) hands in the tabs and rebuilds it when they
// change, and hears clicks through the callbacks, once per click.
//
// Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace tovik {

class TovikPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 340;

  // What the picker reads of one of the chat panel's tabs.
  struct Tab {
    std::string id;       // unique within the list
    std::string name;
    bool isTerminal = false;
    bool selected = false;  // shown in the panel now
    bool busy = false;      // its turn runs
    bool waiting = false;   // its turn waits for the user's answer
    std::string accent;     // the assistant's accent id; empty for terminals
  };

  struct Options {
    std::vector<Tab> tabs;
    // Memory items of that tab's assistant as last counted; none before a first count, which
    // setKept() brings later.
    std::function<std::optional<int>(const std::string& tabID)> kept;
    QColor fallback;                                     // colour of an unknown accent
    std::function<void(const Tab&)> open;
    std::function<void()> newTovik;
  };

  explicit TovikPicker(Options options, QWidget* parent = nullptr);

  // The colour of an assistant tab: its accent's dark or light colour by the colour scheme,
  // else the fallback.
  [[nodiscard]] QColor colour(const Tab& tab) const;
  // The state line of a card for `kept` items; empty for an idle card not counted yet.
  [[nodiscard]] static QString stateLine(const Tab& tab, std::optional<int> kept);
  // The count of a card's assistant has come: its state line says it.
  void setKept(const std::string& tabID, int kept);
  // The card's accessible name.
  [[nodiscard]] static QString cardLabel(const Tab& tab, std::optional<int> kept = std::nullopt);
  // The clickable rows in order: cards, terminals, then "New Tovik".
  [[nodiscard]] const std::vector<QAbstractButton*>& rows() const { return m_rows; }

 private:
  Options m_options;
  std::vector<QAbstractButton*> m_rows;
  std::map<std::string, QLabel*> m_stateLines;
};

}  // namespace tovik
