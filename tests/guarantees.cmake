# Which guarantee of docs/reliability.md each test checks, as ctest labels:
# `ctest --test-dir build -L pipelines` runs the tests of one guarantee.
# Included by ctest after the lists of discovered tests; a test may check
# more than one guarantee.
set(wexlor_guarantees
  no-data-lost
    "^(Replacement|ConvertFile\\.|Faults\\.(AFull|AReally|Signals|FilesThe|NoOther|Sigkill|WritesThe|AReplacement|ANewOutput|ABlock)|OtherFiles\\.(WhatAnother|Attributes|ANewOutput))"
  names
    "^(Names\\.|RunConverter\\.(Reserved|AName|NoSwitch|AFileIndex|AThirdName)|ReplacementOnLinux\\.ALink|RebuildCommandLine|FirstRun\\.MoreThanTwoNames|.*Wine.*Names|OtherFiles\\.(Descriptors|ALink|OneFile))"
  windows-program
    "^(WindowsProgramUnderWine\\.|WindowsExecutable\\.)"
  pipelines
    "^(Pipelines\\.|WindowsProgramUnderWine\\.Pipelines)"
  failures
    "^(RunConverter\\.|Faults\\.(AFull|AReally|FilesThe|AnInput|WritesThe|ABlock)|Program\\.UnknownOrUnfit|FirstRun\\.EachFailure|OtherFiles\\.TooLittle)"
  terminal-restored
    "^(TerminalModes|Faults\\.(Signals|CtrlZ|AResize))"
  background
    "^Faults\\.InTheBackground"
  no-control-sequences
    "^(Faults\\.ControlCharacters|TerminalScreen\\.ControlCodes|FirstRun\\.PlainLines)"
  any-input
    "^(CodePage|Faults\\.(EveryByte|BrokenUtf8)|ReportLine|Text\\.)"
  told
    "^(FirstRun\\.|WindowsProgramUnderWine\\.PlainLines|Program\\.(BothRedirected|QuestionIsAsked)|RunConverter\\.(AThirdName|VersionAlone|PlainLines|MissingInput|IncompleteConversion)|ConvertFile\\.BytesTheCodePage|Text\\.(InvalidBytes|CodePageNumber)|TerminalScreen\\.TextIsLightGrey)"
)

set(wexlor_all_tests ${wexlor_unit_tests_TESTS} ${wexlor_e2e_tests_TESTS} ${wexlor_e2e_long_tests})
list(LENGTH wexlor_guarantees wexlor_count)
math(EXPR wexlor_last "${wexlor_count} - 1")
foreach(wexlor_test IN LISTS wexlor_all_tests)
  set(wexlor_labels "")
  foreach(wexlor_at RANGE 0 ${wexlor_last} 2)
    math(EXPR wexlor_next "${wexlor_at} + 1")
    list(GET wexlor_guarantees ${wexlor_next} wexlor_pattern)
    if(wexlor_test MATCHES "${wexlor_pattern}")
      list(GET wexlor_guarantees ${wexlor_at} wexlor_label)
      list(APPEND wexlor_labels ${wexlor_label})
    endif()
  endforeach()
  # A test script knows set_tests_properties, which sets the whole list.
  if(wexlor_labels)
    set_tests_properties(${wexlor_test} PROPERTIES LABELS "${wexlor_labels}")
  endif()
endforeach()
