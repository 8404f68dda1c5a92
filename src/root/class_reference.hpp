// The class reference of AtprotoClient (the addon's doc_classes XML), built into the library.
#pragma once

#include <string_view>

namespace kelvarin::root {

std::string_view classReference();

}  // namespace kelvarin::root
