# cmake -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=... -DSOURCE_DIR=... [-DEXAMPLE_FLAGS=...] -P QtExampleTest.cmake
# Installs the build into a fresh prefix, builds the Qt example against it as a user's
# project (find_package only), clicks its Save button twice offscreen and reads the log:
# two records naming the button, and the application went on to exit normally. Then
# installed where its user cannot write, run as that user without --log: the log goes to
# the user's state folder, which it says once, and the box has the application's name.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
set(log ${WORK_DIR}/example-log.txt)

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake)

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("configure the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${EXAMPLE_FLAGS}")
run("build the example" ${CMAKE_COMMAND} --build ${build})

run("run the example" ${CMAKE_COMMAND} -E env LC_ALL=C
    ${build}/qt-example --offscreen --log ${log} --click saveButton --click saveButton --quit)
if(NOT out MATCHES "log: ${log}\n")
  message(FATAL_ERROR "the example names another log:\n${out}")
endif()
# Each exception's box came up with the handler's message.
string(REGEX MATCHALL "Cannot save: the disk is full" shown "${err}")
list(LENGTH shown boxes)
if(NOT boxes EQUAL 2)
  message(FATAL_ERROR "expected two message boxes, standard error:\n${err}")
endif()

# The header and two records, naming the button as Qt knows it. Reading drops the CRs,
# so the line ends are checked on the bytes: every LF follows a CR.
file(READ ${log} text)
set(field "[^;\n]*")
set(record "${field};${field};${field};${field};QPushButton;saveButton;Cannot save: the disk is full;;\n")
if(NOT text MATCHES "^Date;Time;User;Application;Class;Component;Message;Remark;\n${record}${record}$")
  message(FATAL_ERROR "unexpected log:\n${text}")
endif()
file(READ ${log} bytes HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
string(REGEX MATCHALL " 0a " lf " ${bytes}")
string(REGEX MATCHALL " 0d 0a " crlf " ${bytes}")
list(LENGTH lf lfs)
list(LENGTH crlf crlfs)
if(NOT lfs EQUAL 3 OR NOT crlfs EQUAL 3)
  message(FATAL_ERROR "expected three lines ending in CR LF, got ${lfs} LF and ${crlfs} CR LF")
endif()

# A read-only installation, run by a user who cannot write there (root can write
# anywhere, so as root the run is nobody's), its log named without a folder.
# Under /tmp: the build may lie in a folder the user cannot enter (root's home).
string(RANDOM LENGTH 10 tag)
set(userland /tmp/quarvel-qt-example-${tag})
set(installed ${userland}/readonly/bin)
set(state ${userland}/state)
file(MAKE_DIRECTORY ${installed} ${state})
file(CHMOD ${userland} ${userland}/readonly PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY ${build}/qt-example DESTINATION ${installed})
file(CHMOD ${installed} PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${state} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
     WORLD_READ WORLD_WRITE WORLD_EXECUTE)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user)
if(uid EQUAL 0)
  set(as_user setpriv --reuid=65534 --regid=65534 --clear-groups)
endif()
run("run the read-only installation as a user" ${as_user} ${CMAKE_COMMAND} -E env LC_ALL=C HOME=${state}/home
    XDG_STATE_HOME=${state} ${installed}/qt-example --offscreen --click saveButton --quit)
set(moved ${state}/qt-example/qt-example-log.txt)
if(NOT out MATCHES "log: ${moved}
")
  message(FATAL_ERROR "the installed example logs elsewhere than ${moved}:
${out}
${err}")
endif()
string(REGEX MATCHALL "files named without a folder go to ${state}/qt-example/" said "${err}")
list(LENGTH said says)
if(NOT says EQUAL 1)
  message(FATAL_ERROR "expected the state folder said once on standard error:
${err}")
endif()
if(NOT err MATCHES "Quarvel Qt example: Cannot save: the disk is full")
  message(FATAL_ERROR "expected a box titled with the application's display name:
${err}")
endif()
file(READ ${moved} text)
if(NOT text MATCHES "^Date;Time;User;Application;Class;Component;Message;Remark;
${record}$")
  message(FATAL_ERROR "unexpected log in the state folder:
${text}")
endif()
file(REMOVE_RECURSE ${userland})
message(STATUS "the Qt example recorded both clicks: ${log}; installed read-only, in ${moved}")
