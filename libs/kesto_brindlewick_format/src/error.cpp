/*
 * Builds the errors for a refused envelope, renders them as text, and runs the check that produces
 * two of them. check_envelope tests the format name before the version, so a foreign file is
 * reported as foreign even if its version is also too high. Each factory fills just the payload
 * its kind needs, and message() picks the text by that kind.
 */
#include "kesto_brindlewick_format/error.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace kesto_brindlewick_format {

Error Error::wrong_format(std::string found) { return Error(Kind::WrongFormat, std::move(found), 0); }

Error Error::newer_version(std::uint32_t version) { return Error(Kind::NewerVersion, {}, version); }

Error Error::entries_overrun() { return Error(Kind::EntriesOverrun, {}, 0); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::WrongFormat: return "not a BrindleWick file: format is `" + format_ + "`";
    case Kind::NewerVersion:
      return "file version " + std::to_string(version_) + " is newer than this reader supports (" +
             std::to_string(MAX_VERSION) + ")";
    case Kind::EntriesOverrun: return "the entries name more bytes than the data after the JSON holds";
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

std::expected<void, Error> check_envelope(std::string_view format, std::uint32_t version) {
  if (std::ranges::find(ACCEPTED_FORMATS, format) == std::end(ACCEPTED_FORMATS)) {
    return std::unexpected(Error::wrong_format(std::string(format)));
  }
  // The bound is inclusive: a version equal to MAX_VERSION passes.
  if (version > MAX_VERSION) {
    return std::unexpected(Error::newer_version(version));
  }
  return {};
}

}  // namespace kesto_brindlewick_format
