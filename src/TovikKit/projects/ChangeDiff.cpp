#include "TovikKit/projects/ChangeDiff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tovik::ChangeDiff {

namespace {

bool isASCII(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The canonical (NFC) form of a line, so that equivalent spellings compare equal.
std::string canonical(const std::string& line) {
  if (isASCII(line)) return line;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return line;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
  if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return line;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc->normalize(text, status);
  if (U_FAILURE(status)) return line;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// Each line as a number; equal numbers mean canonically equivalent lines.
void number(const std::vector<std::string>& a, const std::vector<std::string>& b, std::vector<int>& ia,
            std::vector<int>& ib) {
  std::unordered_map<std::string, int> ids;
  ids.reserve(a.size() + b.size());
  const auto id = [&](const std::string& line) {
    return ids.try_emplace(canonical(line), static_cast<int>(ids.size())).first->second;
  };
  ia.reserve(a.size());
  ib.reserve(b.size());
  for (const auto& line : a) ia.push_back(id(line));
  for (const auto& line : b) ib.push_back(id(line));
}

struct Script {
  std::vector<bool> removed;   // by position among the old lines
  std::vector<bool> inserted;  // by position among the new lines
  bool shortest = true;
  bool stopped = false;
};

// The furthest x reached on the diagonals first..first+size-1 (x - y = k) after one round;
// only the diagonals of the round's parity hold values of that round.
struct Front {
  int first = 0;
  std::vector<int> x;
  int& at(int k) { return x[static_cast<size_t>(k - first)]; }
  int at(int k) const { return x[static_cast<size_t>(k - first)]; }
};

// Myers' greedy forward search, kept in linear space. The forward pass finds the number of
// differences D and keeps only the last round. The path is then traced back exactly as a
// full trace would give it: to know which diagonal the path takes at round `mid`, the
// search is run again from a kept round `lo` over only the diagonals from which the end
// point can still be reached, keeping round `mid`; the later half is traced from there and
// the earlier half from `lo`. Each level of halving repeats a quarter of the work before,
// so the whole costs a small multiple of the forward pass, and memory stays linear.
class Tracer {
 public:
  Tracer(const std::vector<int>& a, const std::vector<int>& b, std::stop_token stop)
      : m_a(a), m_b(b), m_n(static_cast<int>(a.size())), m_m(static_cast<int>(b.size())), m_stop(stop) {}

  int snake(int x, int k) const {
    int y = x - k;
    while (x < m_n && y < m_m && m_a[x] == m_b[y]) {
      ++x;
      ++y;
    }
    return x;
  }

  // The choice rule: continue diagonal k + 1 with a step down (an insertion) when k = -d,
  // or when k != d and V[k - 1] < V[k + 1]; else diagonal k - 1 with a step right.
  static bool down(const Front& v, int d, int k) { return k == -d || (k != d && v.at(k - 1) < v.at(k + 1)); }

  // Rounds from+1..to on the diagonals of each round from which diagonal `kEnd` at round
  // `end` can be reached.
  void advance(Front& v, int from, int to, int end, int kEnd) const {
    for (int d = from + 1; d <= to && !m_stop.stop_requested(); ++d) {
      const int low = std::max(-d, kEnd - (end - d));
      const int high = std::min(d, kEnd + (end - d));
      for (int k = low; k <= high; k += 2) {
        const int x = down(v, d, k) ? v.at(k + 1) : v.at(k - 1) + 1;
        v.at(k) = snake(x, k);
      }
    }
  }

  // The number of differences, or none past `mostRounds` or when stopped.
  std::optional<int> differences(int mostRounds) {
    const int most = std::min(m_n + m_m, mostRounds);
    Front v{-most - 1, std::vector<int>(2 * static_cast<size_t>(most) + 3, 0)};
    const int kEnd = m_n - m_m;
    for (int d = 0; d <= most; ++d) {
      if (m_stop.stop_requested()) return std::nullopt;
      for (int k = -d; k <= d; k += 2) {
        const int x = d == 0 ? 0 : (down(v, d, k) ? v.at(k + 1) : v.at(k - 1) + 1);
        v.at(k) = snake(x, k);
      }
      if (kEnd >= -d && kEnd <= d && (kEnd + d) % 2 == 0 && v.at(kEnd) >= m_n) return d;
    }
    return std::nullopt;
  }

  // Fills the path's diagonal and furthest x at every round from 0 to D.
  void trace(int differences) {
    m_path.assign(static_cast<size_t>(differences) + 1, 0);
    m_pathX.assign(static_cast<size_t>(differences) + 1, 0);
    const int kEnd = m_n - m_m;
    m_path[differences] = kEnd;
    m_pathX[differences] = m_n;
    if (differences == 0) return;
    Front start{kEnd - differences - 1, std::vector<int>(2 * static_cast<size_t>(differences) + 3, 0)};
    start.at(0) = snake(0, 0);
    traceBetween(start, 0, differences, kEnd);
  }

  const std::vector<int>& path() const { return m_path; }
  const std::vector<int>& pathX() const { return m_pathX; }

 private:
  // `atLow` holds round `low` on every diagonal from which diagonal `kHigh` at round `high`
  // can be reached.
  void traceBetween(const Front& atLow, int low, int high, int kHigh) {
    if (m_stop.stop_requested()) return;
    if (high == low + 1) {
      const int previous = down(atLow, high, kHigh) ? kHigh + 1 : kHigh - 1;
      m_path[low] = previous;
      m_pathX[low] = atLow.at(previous);
      return;
    }
    const int mid = low + (high - low) / 2;
    {
      const int reach = high - low;
      Front v{kHigh - reach - 1, std::vector<int>(2 * static_cast<size_t>(reach) + 3, 0)};
      const int from = std::max(v.first, atLow.first);
      const int to = std::min(v.first + static_cast<int>(v.x.size()), atLow.first + static_cast<int>(atLow.x.size()));
      for (int k = from; k < to; ++k) v.at(k) = atLow.at(k);
      advance(v, low, mid, high, kHigh);
      traceBetween(v, mid, high, kHigh);
    }
    traceBetween(atLow, low, mid, m_path[mid]);
  }

  const std::vector<int>& m_a;
  const std::vector<int>& m_b;
  const int m_n;
  const int m_m;
  const std::stop_token m_stop;
  std::vector<int> m_path;   // diagonal of the path at the end of each round
  std::vector<int> m_pathX;  // its furthest x then
};

Script editScript(const std::vector<int>& a, const std::vector<int>& b, int mostDifferences, std::stop_token stop) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  Script script;
  script.removed.assign(static_cast<size_t>(n), false);
  script.inserted.assign(static_cast<size_t>(m), false);
  Tracer tracer(a, b, stop);
  if (const std::optional<int> differences = tracer.differences(mostDifferences)) {
    tracer.trace(*differences);
    if (stop.stop_requested()) {
      script.stopped = true;
      return script;
    }
    // Each round's step leaves the point the path had reached in the round before: down
    // (to the next diagonal below) inserts new line y, right removes old line x.
    for (int d = 1; d <= *differences; ++d) {
      const int k = tracer.path()[d - 1];
      const int x = tracer.pathX()[d - 1];
      if (tracer.path()[d] == k - 1) {
        script.inserted[static_cast<size_t>(x - k)] = true;
      } else {
        script.removed[static_cast<size_t>(x)] = true;
      }
    }
    return script;
  }
  if (stop.stop_requested()) {
    script.stopped = true;
    return script;
  }
  // Too many differences to search: keep the common start and end and replace the rest,
  // which may be longer than the shortest script.
  script.shortest = false;
  int start = 0;
  while (start < n && start < m && a[start] == b[start]) ++start;
  int endA = n;
  int endB = m;
  while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) {
    --endA;
    --endB;
  }
  for (int i = start; i < endA; ++i) script.removed[static_cast<size_t>(i)] = true;
  for (int j = start; j < endB; ++j) script.inserted[static_cast<size_t>(j)] = true;
  return script;
}

}  // namespace

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    out.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  // A final line break ends the last line; only the one empty piece after it is dropped.
  if (!out.empty() && out.back().empty() && text.back() == '\n') out.pop_back();
  return out;
}

Comparison compare(std::string_view oldText, std::string_view newText, std::stop_token stop, int mostDifferences) {
  const std::vector<std::string> a = split(oldText);
  const std::vector<std::string> b = split(newText);
  std::vector<int> ia;
  std::vector<int> ib;
  number(a, b, ia, ib);
  const Script script = editScript(ia, ib, mostDifferences, stop);

  Comparison out;
  out.shortest = script.shortest;
  if (script.stopped) return out;
  out.lines.reserve(a.size() + b.size());
  size_t i = 0;
  size_t j = 0;
  while (true) {
    while (i < a.size() && script.removed[i]) {
      out.lines.push_back({DiffLine::Kind::removed, a[i]});
      ++i;
    }
    if (i >= a.size() && j >= b.size()) break;
    if (j < b.size() && script.inserted[j]) {
      out.lines.push_back({DiffLine::Kind::added, b[j]});
      ++j;
      continue;
    }
    if (i >= a.size()) break;
    out.lines.push_back({DiffLine::Kind::same, a[i]});
    ++i;
    ++j;
  }
  return out;
}

std::vector<DiffLine> lines(std::string_view oldText, std::string_view newText) {
  return compare(oldText, newText).lines;
}

std::vector<DiffLine> review(const EditPreview& preview, std::string_view newText) {
  return review(preview, compare(preview.oldText, newText));
}

std::vector<DiffLine> review(const EditPreview& preview, const Comparison& comparison) {
  std::vector<DiffLine> out;
  out.reserve(preview.contextBefore.size() + comparison.lines.size() + preview.contextAfter.size());
  for (const auto& line : preview.contextBefore) out.push_back({DiffLine::Kind::same, line});
  out.insert(out.end(), comparison.lines.begin(), comparison.lines.end());
  for (const auto& line : preview.contextAfter) out.push_back({DiffLine::Kind::same, line});
  return out;
}

ShownDiff shown(const EditPreview& preview, std::string_view newText, bool foldEdges, std::stop_token stop) {
  const Comparison comparison = compare(preview.oldText, newText, stop);
  ShownDiff out;
  if (stop.stop_requested()) return out;
  out.rows = rows(preview, comparison, foldEdges);
  out.counts = counts(linesOf(out.rows));
  out.highlighted = addedLineIndexes(comparison);
  out.shortest = comparison.shortest;
  return out;
}

std::string notShortestText() {
  return "These texts differ in too many places to line them up exactly, so the changed part is shown removed and "
         "added whole.";
}

std::string foldedLabel(int hidden) { return std::to_string(hidden) + " unchanged lines"; }

std::vector<DiffRow> rows(const EditPreview& preview, std::string_view newText, bool foldEdges) {
  return rows(preview, compare(preview.oldText, newText), foldEdges);
}

std::vector<DiffRow> rows(const EditPreview& preview, const Comparison& comparison, bool foldEdges) {
  const int start = preview.line - static_cast<int>(preview.contextBefore.size());
  std::vector<DiffRow> numbered;
  int oldNumber = start;
  int newNumber = start;
  for (DiffLine& line : review(preview, comparison)) {
    DiffRow row{std::move(line), std::nullopt, std::nullopt};
    switch (row.line.kind) {
      case DiffLine::Kind::removed:
        row.oldNumber = oldNumber++;
        break;
      case DiffLine::Kind::added:
        row.newNumber = newNumber++;
        break;
      default:
        row.oldNumber = oldNumber++;
        row.newNumber = newNumber++;
        break;
    }
    numbered.push_back(std::move(row));
  }

  const size_t n = numbered.size();
  std::vector<DiffRow> out;
  out.reserve(n);
  size_t a = 0;
  while (a < n) {
    if (numbered[a].line.kind != DiffLine::Kind::same) {
      out.push_back(std::move(numbered[a++]));
      continue;
    }
    size_t b = a;
    while (b < n && numbered[b].line.kind == DiffLine::Kind::same) ++b;
    const size_t keepBefore = a == 0 ? 0 : 3;
    const size_t keepAfter = b == n ? 0 : 3;
    const bool mayFold = foldEdges ? !(a == 0 && b == n) : (a != 0 && b != n);
    if (mayFold && b - a > keepBefore + keepAfter + 2) {
      for (size_t r = a; r < a + keepBefore; ++r) out.push_back(std::move(numbered[r]));
      const int hidden = static_cast<int>(b - a - keepBefore - keepAfter);
      out.push_back({{DiffLine::Kind::folded, foldedLabel(hidden)}, std::nullopt, std::nullopt});
      for (size_t r = b - keepAfter; r < b; ++r) out.push_back(std::move(numbered[r]));
    } else {
      for (size_t r = a; r < b; ++r) out.push_back(std::move(numbered[r]));
    }
    a = b;
  }
  return out;
}

ChangeCounts counts(const std::vector<DiffLine>& lines) {
  ChangeCounts counts;
  for (const auto& line : lines) {
    if (line.kind == DiffLine::Kind::removed) ++counts.removed;
    if (line.kind == DiffLine::Kind::added) ++counts.added;
  }
  return counts;
}

std::vector<DiffLine> linesOf(const std::vector<DiffRow>& rows) {
  std::vector<DiffLine> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.line);
  return out;
}

std::string summary(const ChangeCounts& counts) {
  std::string out;
  if (counts.removed > 0) out = std::to_string(counts.removed) + " removed";
  if (counts.added > 0) {
    if (!out.empty()) out += ", ";
    out += std::to_string(counts.added) + " added";
  }
  return out.empty() ? "no changes" : out;
}

std::string summary(const std::vector<DiffLine>& lines) { return summary(counts(lines)); }

std::set<int> addedLineIndexes(std::string_view oldText, std::string_view newText) {
  return addedLineIndexes(compare(oldText, newText));
}

std::set<int> addedLineIndexes(const Comparison& comparison) {
  std::set<int> out;
  int position = 0;
  for (const auto& line : comparison.lines) {
    if (line.kind == DiffLine::Kind::removed) continue;
    if (line.kind == DiffLine::Kind::added) out.insert(position);
    ++position;
  }
  return out;
}

}  // namespace tovik::ChangeDiff
