/*
 * Fills one set of services with the live implementations and moves it into a new provider, so
 * nothing stays behind here after the call. Calendar and reminders are given the same store
 * pointer.
 */
#include "BuiltinTools/LiveBuiltinTools.h"

#include "BuiltinTools/LiveCalendar.h"
#include "BuiltinTools/LiveScreenReader.h"
#include "BuiltinTools/LiveSystem.h"
#include "BuiltinTools/LiveWebPageFetcher.h"
#include "BuiltinTools/LiveWebSearch.h"

namespace tovik {

std::unique_ptr<BuiltinToolProvider> makeLiveBuiltinToolProvider(LiveBuiltinToolsOptions options) {
  BuiltinServices services;
  services.launcher = std::make_shared<LiveAppLauncher>();
  services.clipboard = std::make_shared<LiveClipboard>();
  services.files = std::make_shared<LiveFileSearcher>();
  services.calendar = std::make_shared<LiveCalendarStore>(sharedCalendarConnection(), options.timeZone);
  services.reminders = std::make_shared<LiveReminderStore>(sharedCalendarConnection(), options.timeZone);
  services.search = std::make_shared<LiveWebSearch>();
  services.pages = std::make_shared<LiveWebPageFetcher>();
  services.screen = std::make_shared<LiveScreenReader>();
  // Has to follow the two stores above, which take copies of this function: once moved from, a
  // std::function holds nothing to rely on.
  services.timeZone = std::move(options.timeZone);
  services.more = std::move(options.more);
  return std::make_unique<BuiltinToolProvider>(std::move(services));
}

}  // namespace tovik
