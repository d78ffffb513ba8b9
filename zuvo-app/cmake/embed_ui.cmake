# Compresses every file of the built user interface (UI_DIR) with gzip into GZ_DIR and writes
# OUT, a source file that embeds them with .incbin and lists them by URL path.
file(REMOVE_RECURSE "${GZ_DIR}")
file(MAKE_DIRECTORY "${GZ_DIR}")
file(GLOB_RECURSE files RELATIVE "${UI_DIR}" "${UI_DIR}/*")
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "no user-interface files in ${UI_DIR}")
endif()
set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
    set(gz "${GZ_DIR}/${i}.gz")
    execute_process(COMMAND gzip -9 -n -c "${UI_DIR}/${f}" OUTPUT_FILE "${gz}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip failed for ${f}")
    endif()
    file(SHA256 "${gz}" sum)
    string(APPEND asm "    \".balign 16\\n.globl zuvo_ui_${i}\\n.hidden zuvo_ui_${i}\\nzuvo_ui_${i}:\\n.incbin \\\"${gz}\\\"\\n\"\n")
    string(APPEND asm "    \".globl zuvo_ui_${i}_end\\n.hidden zuvo_ui_${i}_end\\nzuvo_ui_${i}_end:\\n\"\n")
    string(APPEND decls "extern \"C\" const std::uint8_t zuvo_ui_${i}[], zuvo_ui_${i}_end[];\n")
    string(APPEND table "        {\"/${f}\", {zuvo_ui_${i}, zuvo_ui_${i}_end}}, // ${sum}\n")
    math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}" "// Generated from the built user interface; do not edit.
#include \"shell/ui_assets.hpp\"

#include <cstdint>

__asm__(\".section .rodata\\n\"
${asm}    \".previous\\n\");

${decls}
namespace zuvo::app::shell {

std::span<const UiAsset> embedded_ui_assets() {
    static const UiAsset assets[] = {
${table}    };
    return assets;
}

} // namespace zuvo::app::shell
")
