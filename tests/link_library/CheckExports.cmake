# Lists the defined dynamic symbols of the library and compares them with the thirty functions
# of Ombrelis and its three of flow control, or with the comma-separated EXPECTED list when one is
# given.
set(expected CloseAllConnect CloseConnect GetCOM GetError GetLocalIP GetLocalPort GetMAC GetModel
    GetPeerIP GetPeerPort GetSwitchDirection GetSwitchValue IsNoDelay IsSocket OpenConnect
    ReceiveData RequestConfigData ResetBoard SendToCOM SetCOMPara SetCallback SetConfigData
    SetConnectOpt SetNoDelay SetSocket SetSwitchValue StartListen StopListen mac_ntoa net_ntoa
    GetSendQueueSize PauseReceive ResumeReceive)
if(DEFINED EXPECTED)
  string(REPLACE "," ";" expected "${EXPECTED}")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(name ${CMAKE_MATCH_2})
    if(NOT name MATCHES "^_(init|fini|edata|end|_bss_start)$" AND NOT name STREQUAL "__bss_start")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "the exported functions, nothing else")
