# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P settings_literals.cmake
include(${SOURCE_DIR}/cmake/LumoraConfigHeader.cmake)

set(LUMORA_DB_PASSWORD_DEFAULT "a\\b\"c;d'e\\")
set(LUMORA_USER_PASSWORD_DEFAULT "\\n\"\" 密码 ?? \\\\")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
lumora_write_config_header(${SOURCE_DIR}/cmake/lumora_config.h.in ${WORK_DIR}/lumora_config.h)
file(WRITE ${WORK_DIR}/main.cpp [[
#include "lumora_config.h"
#include <cstdio>
int main() { std::printf("%s\n%s\n", LUMORA_DB_PASSWORD_DEFAULT, LUMORA_USER_PASSWORD_DEFAULT); }
]])
execute_process(COMMAND ${CXX} -std=c++17 -Wall -Werror -I${WORK_DIR} ${WORK_DIR}/main.cpp -o ${WORK_DIR}/literals
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generated settings do not compile:\n${err}")
endif()
execute_process(COMMAND ${WORK_DIR}/literals OUTPUT_VARIABLE out RESULT_VARIABLE rc)
set(expected "${LUMORA_DB_PASSWORD_DEFAULT}\n${LUMORA_USER_PASSWORD_DEFAULT}\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "settings changed on their way into the program:\nexpected [${expected}]\ngot      [${out}]")
endif()
