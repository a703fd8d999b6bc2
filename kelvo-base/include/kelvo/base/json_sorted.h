#pragma once
// Puts the members of every object in a value, at any depth, in ascending
// byte order of their names. An object already in that order is left as it
// is: a value written sorted costs one comparison per member and no copy.

#include "kelvo/base/json_fwd.h"

namespace kelvo {

void sort_object_keys(kelvo::Json& value);

}  // namespace kelvo
