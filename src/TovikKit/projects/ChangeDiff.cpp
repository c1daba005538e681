#include "TovikKit/projects/ChangeDiff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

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

// Above this many remembered furthest points the trace would cost too much memory; the
// middle of the texts is then reported as replaced whole. Reached only by texts that
// differ in thousands of lines.
constexpr int64_t kTraceBudget = 16'000'000;

struct Script {
  std::unordered_set<int> removed;   // positions among the old lines
  std::unordered_set<int> inserted;  // positions among the new lines
};

Script editScript(const std::vector<int>& a, const std::vector<int>& b) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  Script script;
  const int maxD = n + m;
  // trace[d] holds V after round d, for k = -d..d (index k + d).
  std::vector<std::vector<int>> trace;
  std::vector<int> v(2 * static_cast<size_t>(maxD) + 3, 0);
  const int off = maxD + 1;
  int64_t remembered = 0;
  for (int d = 0; d <= maxD; ++d) {
    for (int k = -d; k <= d; k += 2) {
      int x;
      if (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) {
        x = v[off + k + 1];
      } else {
        x = v[off + k - 1] + 1;
      }
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
      }
      v[off + k] = x;
    }
    trace.emplace_back(v.begin() + off - d, v.begin() + off + d + 1);
    remembered += 2 * d + 1;
    // Done when diagonal n - m reached the end.
    const int kEnd = n - m;
    if (kEnd >= -d && kEnd <= d && ((kEnd + d) % 2 == 0) && v[off + kEnd] >= n) {
      int x = n;
      int y = m;
      for (int back = d; back > 0; --back) {
        const std::vector<int>& prev = trace[back - 1];  // k = -(back-1)..(back-1)
        const auto at = [&](int k) { return prev[k + back - 1]; };
        const int k = x - y;
        const bool down = k == -back || (k != back && at(k - 1) < at(k + 1));
        const int prevK = down ? k + 1 : k - 1;
        const int prevX = at(prevK);
        const int prevY = prevX - prevK;
        if (down) {
          script.inserted.insert(prevY);
        } else {
          script.removed.insert(prevX);
        }
        x = prevX;
        y = prevY;
      }
      return script;
    }
    if (remembered > kTraceBudget) break;
  }
  // Too many differences to trace: keep the common start and end, replace the rest.
  int start = 0;
  while (start < n && start < m && a[start] == b[start]) ++start;
  int endA = n;
  int endB = m;
  while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) {
    --endA;
    --endB;
  }
  for (int i = start; i < endA; ++i) script.removed.insert(i);
  for (int j = start; j < endB; ++j) script.inserted.insert(j);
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

std::vector<DiffLine> lines(std::string_view oldText, std::string_view newText) {
  const std::vector<std::string> a = split(oldText);
  const std::vector<std::string> b = split(newText);
  std::vector<int> ia;
  std::vector<int> ib;
  number(a, b, ia, ib);
  const Script script = editScript(ia, ib);

  std::vector<DiffLine> out;
  out.reserve(a.size() + script.inserted.size());
  size_t i = 0;
  size_t j = 0;
  while (true) {
    while (i < a.size() && script.removed.contains(static_cast<int>(i))) {
      out.push_back({DiffLine::Kind::removed, a[i]});
      ++i;
    }
    if (i >= a.size() && j >= b.size()) break;
    if (j < b.size() && script.inserted.contains(static_cast<int>(j))) {
      out.push_back({DiffLine::Kind::added, b[j]});
      ++j;
      continue;
    }
    if (i >= a.size()) break;
    out.push_back({DiffLine::Kind::same, a[i]});
    ++i;
    ++j;
  }
  return out;
}

std::vector<DiffLine> review(const EditPreview& preview, std::string_view newText) {
  std::vector<DiffLine> out;
  for (const auto& line : preview.contextBefore) out.push_back({DiffLine::Kind::same, line});
  std::vector<DiffLine> middle = lines(preview.oldText, newText);
  out.insert(out.end(), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
  for (const auto& line : preview.contextAfter) out.push_back({DiffLine::Kind::same, line});
  return out;
}

std::string foldedLabel(int hidden) { return std::to_string(hidden) + " unchanged lines"; }

std::vector<DiffRow> rows(const EditPreview& preview, std::string_view newText, bool foldEdges) {
  const int start = preview.line - static_cast<int>(preview.contextBefore.size());
  std::vector<DiffRow> numbered;
  int oldNumber = start;
  int newNumber = start;
  for (DiffLine& line : review(preview, newText)) {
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
  std::set<int> out;
  int position = 0;
  for (const auto& line : lines(oldText, newText)) {
    if (line.kind == DiffLine::Kind::removed) continue;
    if (line.kind == DiffLine::Kind::added) out.insert(position);
    ++position;
  }
  return out;
}

}  // namespace tovik::ChangeDiff
