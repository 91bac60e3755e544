// Run state of the user lookup, kept in the session context.
#pragma once

namespace zelk::hostdata {

struct LookupState {};

}  // namespace zelk::hostdata
