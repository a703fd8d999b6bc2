#pragma once
// Front door of the icon model and its resolvers.

#include "kelvo/icons/icon_model.h"
#include "kelvo/icons/icon_resolution.h"
