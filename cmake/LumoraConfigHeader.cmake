# lumora_config.h from its template. The build settings become C string literals with
# backslashes, quotes and line breaks escaped, so that any value reaches the program as it
# was set (pasted in as it is, a '\' or '"' would change the value or break the build).

function(lumora_c_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Writes `output` from `template` with LUMORA_DB_PASSWORD_DEFAULT and
# LUMORA_USER_PASSWORD_DEFAULT of the calling scope.
function(lumora_write_config_header template output)
  lumora_c_literal(LUMORA_DB_PASSWORD_DEFAULT_LITERAL "${LUMORA_DB_PASSWORD_DEFAULT}")
  lumora_c_literal(LUMORA_USER_PASSWORD_DEFAULT_LITERAL "${LUMORA_USER_PASSWORD_DEFAULT}")
  configure_file(${template} ${output} @ONLY)
endfunction()
