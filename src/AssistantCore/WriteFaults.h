#pragma once
// WriteFaults: the seam of the writers every kept file's write passes (writeFileAtomically), for
// tests that make the disk refuse a write (no space, read-only) at a chosen point and then see
// that nothing is lost. Unset in the program.
//
// Thread-safe: the fault is read under a lock at each write; set it while no write runs.

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace tovik::WriteFaults {

// Asked before each atomic write with its target: an error refuses that write as the disk would
// (nothing is written, the target stays as it was); none lets it go on.
using Fault = std::function<std::optional<std::error_code>(const std::filesystem::path& target)>;

// Sets (or, with an empty one, clears) the fault asked before every write.
void set(Fault fault);

// The fault's answer for a write of `target`; none when unset. Asked by writeFileAtomically and by
// the one other writer of kept files (a vault's card, created without replacing), so the seam
// covers every write.
[[nodiscard]] std::optional<std::error_code> refused(const std::filesystem::path& target);

}  // namespace tovik::WriteFaults
