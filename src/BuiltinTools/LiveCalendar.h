#pragma once
// The live calendar and reminder stores: the desktop's calendars and task lists through
// Evolution Data Server. Both share one connection per process (sharedStore) and are
// thread-safe. Failures are the stores' sentences; missing access is reported with
// PermissionMessages.

#include <functional>
#include <memory>

#include "BuiltinTools/EverydayInterfaces.h"
#include "Platform/EDSStore.h"

namespace tovik {

// The process's one calendar connection, made on first use; it reads floating times in the
// system's time zone as it is at each call.
std::shared_ptr<platform::EDSStore> sharedCalendarConnection();

class LiveCalendarStore final : public CalendarStore {
 public:
  // `timeZone` names the zone all-day dates are placed in; empty asks the system.
  explicit LiveCalendarStore(std::shared_ptr<platform::EDSStore> store = sharedCalendarConnection(),
                             std::function<std::string()> timeZone = {});
  [[nodiscard]] std::expected<std::vector<CalendarEvent>, ToolError> events(Instant from, Instant to,
                                                                            std::stop_token stop) override;
  [[nodiscard]] std::expected<std::vector<std::string>, ToolError> calendarNames(std::stop_token stop) override;
  // Errors: "There is no calendar to add events to.", "Couldn't save the event."
  [[nodiscard]] std::expected<std::string, ToolError> add(const NewEvent& event, std::stop_token stop) override;

 private:
  std::string zone() const;
  const std::shared_ptr<platform::EDSStore> m_store;
  const std::function<std::string()> m_timeZone;
};

class LiveReminderStore final : public ReminderStore {
 public:
  explicit LiveReminderStore(std::shared_ptr<platform::EDSStore> store = sharedCalendarConnection(),
                             std::function<std::string()> timeZone = {});
  [[nodiscard]] std::expected<std::vector<ReminderItem>, ToolError> reminders(bool includeCompleted,
                                                                              std::stop_token stop) override;
  [[nodiscard]] std::expected<std::vector<std::string>, ToolError> listNames(std::stop_token stop) override;
  // Errors: "There is no reminder list to add to.", "Couldn't save the reminder."
  [[nodiscard]] std::expected<std::string, ToolError> add(const std::string& title, std::optional<Instant> due,
                                                          bool dueIsAllDay, const std::optional<std::string>& list,
                                                          std::stop_token stop) override;
  // Errors: "No open reminder matches '<id>'.", "Couldn't update the reminder."
  [[nodiscard]] std::expected<void, ToolError> complete(const std::string& id, std::stop_token stop) override;

 private:
  std::string zone() const;
  const std::shared_ptr<platform::EDSStore> m_store;
  const std::function<std::string()> m_timeZone;
};

}  // namespace tovik
