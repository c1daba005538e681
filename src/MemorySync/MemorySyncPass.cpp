// One sync pass and the object steps it calls. Everything here runs on the thread of the pass,
// which is the only one touching m_state while it runs.

#include <algorithm>
#include <set>

#include "AssistantCore/UUID.h"
#include "MemorySync/MemorySyncer.h"

namespace tovik {

namespace {

using Problem = MemorySyncer::Problem;

std::unexpected<Problem> remoteFailure(RemoteProblem p) { return std::unexpected(Problem{Problem::Kind::remote, 0, std::move(p)}); }
std::unexpected<Problem> memoryFailure(MemoryError e) {
  return std::unexpected(Problem{Problem::Kind::memory, 0, {}, std::move(e)});
}
std::unexpected<Problem> problem(Problem::Kind kind, int64_t count = 0) { return std::unexpected(Problem{kind, count}); }

bool isRemote(const Problem& p, RemoteProblem::Kind kind) {
  return p.kind == Problem::Kind::remote && p.remote.kind == kind;
}

// Keeps the order of the files, so the same files in another order compare as different.
std::vector<std::string> fileIDs(const MemoryItem& item) {
  std::vector<std::string> ids;
  for (const auto& f : item.files) ids.push_back(f.id);
  return ids;
}

}  // namespace

// Makes sure both sides hold the same memory before any object is exchanged. An existing card must
// open with this vault's key and carry its identity; without a card, this vault's own is recorded.
MemorySyncer::Step MemorySyncer::agreeWhichMemory() {
  auto card = m_remote->vault();
  if (!card) return remoteFailure(card.error());
  if (*card) {
    const RemoteVault& held = **card;
    if (!MemoryVault::opens(held.check, m_vault.key())) return problem(Problem::Kind::differentMemory);
    if (auto identity = m_vault.identity()) {
      if (*identity == held.id) return {};
      return problem(Problem::Kind::differentMemory);
    }
    // The vault has no identity yet, so it is handed the card's id and must answer with exactly
    // that id.
    auto named = m_vault.name(held.id);
    if (!named || *named != held.id) return problem(Problem::Kind::differentMemory);
    return {};
  }
  auto id = m_vault.name(std::nullopt);
  if (!id) return problem(Problem::Kind::differentMemory);
  auto check = m_vault.check();
  if (!check) return problem(Problem::Kind::differentMemory);
  auto sent = m_remote->setVault(RemoteVault{*id, *check});
  if (!sent) {
    // The account had no card a moment ago, so a conflict means another one was recorded in
    // between.
    if (sent.error().kind == RemoteProblem::Kind::conflict) return problem(Problem::Kind::differentMemory);
    return remoteFailure(sent.error());
  }
  return {};
}

// Fetches one object and places it in the vault. True means placed, false means refused and
// reported, and an error comes only from a failed fetch, so callers can go on after a refusal.
std::expected<bool, Problem> MemorySyncer::bring(const std::string& name, Report& report) {
  auto fetched = m_remote->fetch(name);
  if (!fetched) return remoteFailure(fetched.error());
  if (sha256(fetched->data) == fetched->sha256) {
    if (auto placed = m_vault.place(fetched->data, name)) {
      // Records the stamp of the file just placed, so that the next comparison does not take it
      // for a change made here.
      m_state.agreed[name] = Agreed{fetched->version, milliseconds(*placed)};
      ++report.received;
      return true;
    }
  }
  report.refused.push_back(name);
  return false;
}

// Resolves an object that differs on both sides, from step 10 or after an upload conflict. Equal
// bytes only need a new agreement; otherwise one side wins, and an item's losing version is kept
// as a copy if its content differs.
MemorySyncer::Step MemorySyncer::settle(const std::string& name, Report& report) {
  auto fetched = m_remote->fetch(name);
  if (!fetched) return remoteFailure(fetched.error());
  auto local = m_vault.sealed(name);
  auto localStamp = m_vault.stamp(name);
  if (!local || !localStamp) {
    // Nothing usable is here to compare with, so the account's object is simply brought in.
    auto brought = bring(name, report);
    if (!brought) return std::unexpected(brought.error());
    return {};
  }
  if (sha256(*local) == fetched->sha256) {
    m_state.agreed[name] = Agreed{fetched->version, milliseconds(*localStamp)};
    return {};
  }
  if (sha256(fetched->data) != fetched->sha256 || !m_vault.accepts(fetched->data, name)) {
    report.refused.push_back(name);
    return {};
  }
  if (!name.starts_with(MemoryVault::itemPrefix)) {
    // A file body never changes in place: the account's copy wins.
    auto placed = m_vault.place(fetched->data, name);
    if (!placed) return memoryFailure(placed.error());
    m_state.agreed[name] = Agreed{fetched->version, milliseconds(*placed)};
    return {};
  }
  std::string id = name.substr(MemoryVault::itemPrefix.size());
  auto mine = m_vault.item(id);
  auto theirs = m_vault.itemFromSealed(fetched->data, id);
  if (!mine || !theirs) {
    report.refused.push_back(name);
    return {};
  }
  // A tie goes to the account: with both edited at 500, theirs is the newer and mine the older.
  bool accountWins = theirs->edited >= mine->edited;
  const MemoryItem& newer = accountWins ? *theirs : *mine;
  const MemoryItem& older = accountWins ? *mine : *theirs;
  // Only the text and the list of files earn a copy; other differences, such as the pin, go with
  // the older version. The copy is written before the original is replaced, so a failed write ends
  // the step with the local file still in place. A copy made in step 13 is not in that step's list
  // and waits for the next pass.
  if (older.text != newer.text || fileIDs(older) != fileIDs(newer)) {
    MemoryItem copy = older;
    copy.id = newUUID();
    copy.copyOf = id;
    copy.pinned = false;
    auto written = m_vault.write(copy);
    if (!written) return memoryFailure(written.error());
    ++report.copies;
  }
  if (accountWins) {
    auto placed = m_vault.place(fetched->data, name);
    if (!placed) return memoryFailure(placed.error());
    m_state.agreed[name] = Agreed{fetched->version, milliseconds(*placed)};
    ++report.received;
    return {};
  }
  // Marked first: if the upload fails, the next pass still sends this copy over that version.
  m_state.agreed[name] = Agreed{fetched->version, -1};
  // Sent over the version just fetched, so a change that reached the account since then gives a
  // conflict instead of being overwritten.
  auto saved = m_remote->save(name, *local, sha256(*local), fetched->version);
  if (!saved) return remoteFailure(saved.error());
  m_state.agreed[name] = Agreed{*saved, milliseconds(*localStamp)};
  ++report.sent;
  return {};
}

MemorySyncer::Step MemorySyncer::work(Report& report, bool restoring, bool allowingDeletions) {
  // 1. Account: another account's agreements mean nothing here.
  auto account = m_remote->account();
  if (!account) return remoteFailure(account.error());
  // The token goes with the agreements, so the new account is listed from the start.
  if (m_state.account && *m_state.account != *account) m_state = State{};
  m_state.account = *account;

  // 2-3. Local listing and the emptied-folder stop.
  auto local = m_vault.objects();
  if (local.empty() && !restoring) {
    // An empty folder is fine if the deletion log explains every agreed name. When restoring, the
    // pass goes on and step 14 brings back what is still missing.
    for (const auto& [name, entry] : m_state.agreed)
      if (!m_deletions->contains(name)) return problem(Problem::Kind::folderEmptied);
  }

  // 4. Same memory on both sides.
  if (auto agreed = agreeWhichMemory(); !agreed) return agreed;

  // 5. Changes since the token.
  bool withoutToken = !m_state.token.has_value();
  auto changes = m_remote->changes(m_state.token);
  if (!changes && changes.error().kind == RemoteProblem::Kind::tokenExpired) {
    changes = m_remote->changes(std::nullopt);
    withoutToken = true;
  }
  if (!changes) return remoteFailure(changes.error());

  // 6. Gone set.
  std::set<std::string> gone(changes->deleted.begin(), changes->deleted.end());
  // A listing without a token names only what is present, so deletions are worked out: an agreed
  // name that is not listed is gone.
  if (withoutToken) {
    std::set<std::string> listed;
    for (const auto& c : changes->changed) listed.insert(c.name);
    for (const auto& [name, entry] : m_state.agreed)
      if (!listed.contains(name)) gone.insert(name);
  }

  // 7. Deletion safety stop.
  std::set<std::string> removable;
  // Only objects present and unchanged here may be deleted; one edited here loses its agreement in
  // step 8 and is sent as new in step 13.
  for (const auto& name : gone) {
    auto it = local.find(name);
    if (it != local.end() && unchangedSinceAgreed(name, it->second)) removable.insert(name);
  }
  auto n = static_cast<int64_t>(removable.size());
  // Stops when at least 6 objects would go and they are more than a fifth of those here: 6 of 29
  // stops (29 < 30), 6 of 30 goes on. Nothing has been removed yet at this point.
  if (n >= 6 && static_cast<int64_t>(local.size()) < 5 * n && !allowingDeletions)
    return problem(Problem::Kind::tooManyDeletions, n);

  // 8. The account's deletions here.
  for (const auto& name : gone) {
    if (removable.contains(name)) {
      m_vault.discard(name);
      local.erase(name);
      ++report.removedHere;
    }
    m_state.agreed.erase(name);
    m_deletions->remove(name);
  }

  // 9. Progress total.
  int64_t total = 0, done = 0;
  // Counts with the same test by which step 10 skips entries, so both must change together.
  for (const auto& c : changes->changed) {
    auto ag = m_state.agreed.find(c.name);
    if (ag == m_state.agreed.end() || ag->second.version != c.version ||
        (!local.contains(c.name) && !m_deletions->contains(c.name)))
      ++total;
  }
  progress(0, total);
  auto fail = [&](Problem p) {
    progress(total, total);
    return std::unexpected(std::move(p));
  };

  // 10. The account's changes here.
  auto changed = changes->changed;
  std::stable_sort(changed.begin(), changed.end(),
                   [](const RemoteChange& a, const RemoteChange& b) { return nameOrder(a.name, b.name); });
  bool mayAdvance = true;
  const auto stopped = [&] { return fail(Problem{Problem::Kind::stopped}); };
  for (const auto& c : changed) {
    if (m_stopping) return stopped();
    auto ag = m_state.agreed.find(c.name);
    bool same = ag != m_state.agreed.end() && ag->second.version == c.version;
    auto here = local.find(c.name);
    bool present = here != local.end();
    bool doSettle = false;
    if (same) {
      // The agreed version needs nothing if the object is here, and one deleted here is left to
      // step 12. One missing without a logged deletion is brought back.
      if (present || m_deletions->contains(c.name)) continue;
    } else {
      // The account has a version not agreed on here, which outweighs a deletion made here. Local
      // edits are settled; an unchanged or missing file just takes the account's bytes.
      m_deletions->remove(c.name);
      doSettle = present && !unchangedSinceAgreed(c.name, here->second);
    }
    if (doSettle) {
      if (auto s = settle(c.name, report); !s) {
        // The object left the account after the listing, so there is nothing to bring and the pass
        // goes on.
        if (isRemote(s.error(), RemoteProblem::Kind::notFound)) continue;
        return fail(s.error());
      }
    } else {
      auto brought = bring(c.name, report);
      if (!brought) {
        if (isRemote(brought.error(), RemoteProblem::Kind::notFound)) continue;
        return fail(brought.error());
      }
      if (*brought) {
        if (auto stamp = m_vault.stamp(c.name)) local[c.name] = *stamp;
        else local.erase(c.name);
      } else {
        mayAdvance = false;
      }
    }
    progress(++done, total);
  }

  // 11. Token: only when nothing was refused, so a refused change is listed again.
  if (mayAdvance) m_state.token = changes->token;

  // 12. Deletions made here.
  for (const auto& name : m_deletions->all()) {
    if (m_stopping) return stopped();
    auto removed = m_remote->remove(name);
    // An object already gone from the account counts as removed; any other failure keeps the name
    // in the log for the next pass.
    if (!removed && removed.error().kind != RemoteProblem::Kind::notFound) return fail(Problem{Problem::Kind::remote, 0, removed.error()});
    m_state.agreed.erase(name);
    m_deletions->remove(name);
    ++report.removedThere;
  }

  // 13. Changes made here.
  std::vector<std::string> toSend;
  // Listed anew, because earlier steps may have placed, discarded or copied objects.
  for (const auto& [name, stamp] : m_vault.objects())
    if (!unchangedSinceAgreed(name, stamp)) toSend.push_back(name);
  std::sort(toSend.begin(), toSend.end(), nameOrder);
  const auto toSendCount = static_cast<int64_t>(toSend.size());
  int64_t sent = 0;
  // The last report always says the sending is over, however the pass ends.
  struct SendingEnds {
    MemorySyncer& syncer;
    const int64_t total;
    ~SendingEnds() {
      if (total > 0) syncer.sending(total, total);
    }
  } sendingEnds{*this, toSendCount};
  if (toSendCount > 0) sending(0, toSendCount);
  for (const auto& name : toSend) {
    if (m_stopping) return stopped();
    if (sent > 0) sending(sent, toSendCount);
    // Counted before reading, so an object that cannot be read still moves the progress on.
    ++sent;
    auto bytes = m_vault.sealed(name);
    if (!bytes) continue;
    auto stamp = m_vault.stamp(name);
    if (!stamp) continue;
    std::optional<std::string> over;
    // Without an agreement `over` stays empty, and the save succeeds only if the account has no
    // such object.
    if (auto ag = m_state.agreed.find(name); ag != m_state.agreed.end()) over = ag->second.version;
    auto saved = m_remote->save(name, *bytes, sha256(*bytes), over);
    if (saved) {
      m_state.agreed[name] = Agreed{*saved, milliseconds(*stamp)};
      ++report.sent;
      continue;
    }
    if (saved.error().kind == RemoteProblem::Kind::conflict) {
      if (auto s = settle(name, report); !s) {
        // The object vanished between the conflict and the fetch; without its agreement the next
        // pass sends it as new.
        if (isRemote(s.error(), RemoteProblem::Kind::notFound)) m_state.agreed.erase(name);
        else return fail(s.error());
      }
      continue;
    }
    if (saved.error().kind == RemoteProblem::Kind::full) {
      report.full = true;
      // A full account ends the sending but not the pass: step 14 still runs, and the report
      // carries the news.
      break;
    }
    return fail(Problem{Problem::Kind::remote, 0, saved.error()});
  }

  // 14. Vanished objects come back.
  auto present = m_vault.objects();
  std::vector<std::string> agreedNames;
  for (const auto& [name, entry] : m_state.agreed) agreedNames.push_back(name);
  std::sort(agreedNames.begin(), agreedNames.end(), nameOrder);
  for (const auto& name : agreedNames) {
    // An agreed object that is missing here without a logged deletion was not deleted through the
    // memory, so it is fetched again. If the account has lost it too, its agreement is dropped.
    if (present.contains(name) || m_deletions->contains(name)) continue;
    if (m_stopping) return stopped();
    auto brought = bring(name, report);
    if (!brought) {
      if (isRemote(brought.error(), RemoteProblem::Kind::notFound)) m_state.agreed.erase(name);
      else return fail(brought.error());
    }
  }

  // 15. End.
  progress(total, total);
  return {};
}

}  // namespace tovik
