# cmake -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=... -DSOURCE_DIR=... [-DEXAMPLE_FLAGS=...] -P QtExampleTest.cmake
# Installs the build into a fresh prefix, builds the Qt example against it as a user's
# project (find_package only), clicks its Save button twice offscreen and reads the log:
# two records naming the button, and the application went on to exit normally.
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
message(STATUS "the Qt example recorded both clicks: ${log}")
