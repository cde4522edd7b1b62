#pragma once
// The tables of the Info.plist editing that other panes use: the key
// vocabulary and the App Store categories (the General pane's category
// pop-up fills itself from appStoreCategories::all()).
#include "panes/appStoreCategories.h"
#include "panes/plistKeys.h"
