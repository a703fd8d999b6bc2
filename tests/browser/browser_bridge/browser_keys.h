#pragma once
// The browser builds the bridge's tests pair, connect and list, named once
// for every test file of the suite.

#include "kelvo/browser_types/records.h"

namespace kelvo::browser_bridge::testing {

using browser_types::BrowserFamily;
using browser_types::BrowserKey;

inline const BrowserKey kChrome{BrowserFamily::Chromium, "chrome"};
inline const BrowserKey kBrave{BrowserFamily::Chromium, "brave"};
inline const BrowserKey kEdge{BrowserFamily::Chromium, "edge"};
inline const BrowserKey kOpera{BrowserFamily::Chromium, "opera"};
inline const BrowserKey kFirefox{BrowserFamily::Firefox, "firefox"};
inline const BrowserKey kSafari{BrowserFamily::Safari, "safari"};

}  // namespace kelvo::browser_bridge::testing
