# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=function -P embed.cmake: writes a C++ source whose
# function kelvarin::root::NAME() returns FILE's bytes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(source ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Made by the build from ${source}; not to be edited.
#include <string_view>

namespace kelvarin::root {
namespace {
constexpr unsigned char kBytes[${size}] = {
    ${bytes}
};
}  // namespace

std::string_view ${NAME}() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }

}  // namespace kelvarin::root
")
# Unchanged bytes leave the source's time alone, so nothing is rebuilt for nothing.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
