// One wording of system errors for the libraries and the programs alike.

#include "brindlewick_frontend/os_error.hpp"

#include "brindlewick_format/stream.hpp"

namespace brindlewick_frontend {

std::string os_error_text(int errnum) { return brindlewick_format::os_error_text(errnum); }

}  // namespace brindlewick_frontend
