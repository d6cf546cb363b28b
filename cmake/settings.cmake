# Built-in settings of the program. Each becomes a macro in the generated
# header velmar_settings.h. Override with -DNAME=value at configure time.
# Host names of our own choosing use the reserved .example domain.
macro(velmar_setting name value doc)
    set(${name} "${value}" CACHE STRING "${doc}")
endmacro()

velmar_setting(VELMAR_APP_NAME "velmar" "application name, part of the single-instance name")
