# Writes the ranges of characters that error texts show as \u{…}: the general categories Cf,
# Cs, Co, Cn, Zl, Zp and Zs, and the Grapheme_Extend property (combining marks), read from the
# Unicode data files. Ranges are sorted by their first code point; overlaps are merged by the
# code that includes the file.
# Usage: cmake -DUCD=<folder of the data files> -DOUT=<file to write> -P unicode_hidden.cmake
set(range "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?")
file(STRINGS "${UCD}/extracted/DerivedGeneralCategory.txt" categories
     REGEX "${range} *; (Cf|Cs|Co|Cn|Zl|Zp|Zs) ")
file(STRINGS "${UCD}/DerivedCoreProperties.txt" extenders REGEX "${range} *; Grapheme_Extend ")
if(NOT categories OR NOT extenders)
    message(FATAL_ERROR "no character data in ${UCD}: install the unicode-data package")
endif()

set(entries "")
foreach(line IN LISTS categories extenders)
    string(REGEX MATCH "${range}" _ "${line}")
    set(lo "${CMAKE_MATCH_1}")
    set(hi "${CMAKE_MATCH_3}")
    if(hi STREQUAL "")
        set(hi "${lo}")
    endif()
    # Six digits, so that sorting the texts sorts the code points.
    string(LENGTH "${lo}" n)
    math(EXPR pad "6 - ${n}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND entries "${zeros}${lo}:${hi}")
endforeach()
list(SORT entries)

set(text "// Generated at build time from the Unicode data files; do not edit.\n")
foreach(e IN LISTS entries)
    string(REPLACE ":" ", 0x" e "${e}")
    string(APPEND text "{0x${e}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
