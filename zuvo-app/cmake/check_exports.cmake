# Fails when a shipped program exports a test seam (a function whose name ends "_for_tests") in
# its dynamic symbol table, or, given -DFORBIDDEN=<regex>, a symbol whose name begins with a
# match of it. Run with -DNM=<nm> -DPROGRAMS=<program;...> [-DFORBIDDEN=<regex>].
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${NM} -D --defined-only ${program}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} -D ${program} failed: ${errors}")
    endif()
    string(REGEX MATCHALL "[^\n]*_for_tests[^\n]*" seams "${symbols}")
    if(seams)
        string(REPLACE ";" "\n" seams "${seams}")
        message(FATAL_ERROR "${program} exports test seams:\n${seams}")
    endif()
    if(FORBIDDEN)
        # nm's lines: address, type letter, name.
        string(REGEX MATCHALL "[^\n]* [A-Za-z] (${FORBIDDEN})[^\n]*" exported "${symbols}")
        if(exported)
            list(LENGTH exported count)
            list(SUBLIST exported 0 10 first)
            string(REPLACE ";" "\n" first "${first}")
            message(FATAL_ERROR
                "${program} exports ${count} symbols matching ${FORBIDDEN}, among them:\n${first}")
        endif()
    endif()
    # The check itself must see the table: a program that exports nothing would pass any name.
    string(LENGTH "${symbols}" length)
    message(STATUS "${program}: ${length} bytes of exported symbols, none refused")
endforeach()
