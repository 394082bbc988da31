// brindlewick_ql_preview: the executable of BrindleWickPreview.appex.
#include "mac/run.hpp"

int main() { return brindlewick_ql::mac::run(true); }
