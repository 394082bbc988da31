// brindlewick_ql_thumbnail: the executable of BrindleWickThumbnail.appex.
#include "mac/run.hpp"

int main() { return brindlewick_ql::mac::run(false); }
