# Runs at install time (cmake --install, cpack): the desktop entries, the icons and the log file
# type. They name the installed programs, so they are written when the prefix is known.
#
# Set by the install rule:  CONFABO_RESOURCES, CONFABO_STAGE, CONFABO_BINDIR, CONFABO_DATAROOTDIR.
# Optional:                 CONFABO_DESKTOP_DATADIR, an absolute folder for all of these instead of
#                           the prefix's data folder; a package that keeps the programs in a folder
#                           of their own under /opt sets it to /usr/share, where the desktop looks.

function(confabo_absolute out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

confabo_absolute(program_dir "${CONFABO_BINDIR}")
if(CONFABO_DESKTOP_DATADIR)
    set(data_dir "${CONFABO_DESKTOP_DATADIR}")
else()
    confabo_absolute(data_dir "${CONFABO_DATAROOTDIR}")
endif()

foreach(program IN ITEMS confabo cfreader)
    set(program_path "${program_dir}/${program}")
    if(program_path MATCHES "^[A-Za-z0-9/._+-]+$")
        set(CONFABO_DESKTOP_EXEC "${program_path}")
    else()
        # Quoted: inside the double quotes " ` $ and \ take a backslash; the value's own escaping
        # then doubles each backslash, and % is written %%.
        string(REPLACE "\\" "\\\\" quoted "${program_path}")
        string(REPLACE "\"" "\\\"" quoted "${quoted}")
        string(REPLACE "`" "\\`" quoted "${quoted}")
        string(REPLACE "$" "\\$" quoted "${quoted}")
        string(REPLACE "\\" "\\\\" quoted "${quoted}")
        string(REPLACE "%" "%%" quoted "${quoted}")
        set(CONFABO_DESKTOP_EXEC "\"${quoted}\"")
    endif()
    configure_file("${CONFABO_RESOURCES}/${program}.desktop.in" "${CONFABO_STAGE}/${program}.desktop" @ONLY)
    file(INSTALL DESTINATION "${data_dir}/applications" TYPE FILE FILES "${CONFABO_STAGE}/${program}.desktop")
    file(INSTALL DESTINATION "${data_dir}/icons/hicolor/32x32/apps" TYPE FILE
         FILES "${CONFABO_RESOURCES}/${program}.png")
endforeach()

# A log shows with the reader's picture.
file(INSTALL DESTINATION "${data_dir}/icons/hicolor/32x32/mimetypes" TYPE FILE
     FILES "${CONFABO_RESOURCES}/cfreader.png" RENAME "application-x-confabo-log.png")
file(INSTALL DESTINATION "${data_dir}/mime/packages" TYPE FILE FILES "${CONFABO_RESOURCES}/confabo121.xml")
