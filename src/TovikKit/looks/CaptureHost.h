#pragma once
// The capture's one seam for the shell: it makes the model, the panel and its view once on
// first use and keeps them. The shell's global capture key calls captureKeyPressed; the orb's
// drop hook calls showDropped. Closing, Escape and a successful keep (after its linger) hide
// the panel; "Open Memory" hides it and runs the shell's openMemory.
//
// Main thread only. The session must outlive the host.

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "TovikKit/looks/CaptureModel.h"
#include "TovikKit/looks/CapturePanel.h"
#include "TovikKit/looks/OrbWindow.h"

namespace tovik {

class CaptureHost : public QObject {
  Q_OBJECT

 public:
  // `openMemory` opens the memory window (the panel is hidden first).
  CaptureHost(Session& session, std::function<void()> openMemory, QObject* parent = nullptr);
  ~CaptureHost() override;

  // The capture key: hides a shown panel, else readies the model and shows the panel under
  // the pointer.
  void captureKeyPressed();
  // Files or a picture dropped on the orb (whose square is `orb`, y-up): the panel opens beside
  // it asking for words, with just these files (read off the main thread).
  void showDropped(const Rect& orb, std::vector<std::filesystem::path> files, std::vector<DroppedPicture> pictures);
  void hide();
  [[nodiscard]] bool isShown() const;

  // Made on first use.
  [[nodiscard]] CaptureModel& model();
  [[nodiscard]] CapturePanel& panel();

 private:
  void make();

  Session& m_session;
  std::function<void()> m_openMemory;
  std::unique_ptr<CaptureModel> m_model;
  std::unique_ptr<CapturePanel> m_panel;
};

}  // namespace tovik
