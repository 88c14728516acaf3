# cmake -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=... -DSOURCE_DIR=... -DFORM=... -P InstallTest.cmake
# Installs the build into a fresh prefix, builds the consumer project against it, and
# runs what it built and the installed designer.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake)

function(expect what text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected to match\n  ${pattern}\nbut got\n${text}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file IN ITEMS include/quarvel/vcl/core/Classes.h include/quarvel/vcl/visual/Forms.h
                      include/quarvel/vcl/packages/Package.h include/quarvel/hub/VmExcept.h lib/libVCL40.so lib/libVCL30.so
                      lib/quarvel/VCL40/Qvl.so lib/quarvel/VCL30/Qvl.so
                      lib/quarvel/VCL40/QvlSystem.so lib/quarvel/VCL30/QvlSystem.so bin/quarvel-designer bin/quarvel-designer30
                      lib/cmake/Quarvel/QuarvelConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

run("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release ${CONSUMER_FLAGS})
run("build the consumer" ${CMAKE_COMMAND} --build ${build})

run("run the consumer" ${CMAKE_COMMAND} -E env LC_ALL=C ${build}/consumer ${FORM} ${build}/consumer-log.txt)
expect("consumer" "${out}" "object VelmarWindow1: TVelmarWindow.*object Button1: TButton.*log:")
# The log byte for byte (execute_process would turn its CR LF into LF).
file(READ ${build}/consumer-log.txt log HEX)
string(HEX "Date;Time;User;Application;Class;Component;Message;Remark;\r\n;;;;TForm;ConsumerForm;raised by the consumer;;\r\n" expected)
if(NOT log STREQUAL expected)
  message(FATAL_ERROR "consumer log, in hex:\n${log}\nexpected:\n${expected}")
endif()

run("run the package host" ${build}/consumer-host)
expect("package host" "${out}" "^page Quarvel: TVelmarFile TVelmar TVelmarWindow\n$")

# Each designer loads the variants installed for its run-time package: Qvl, and
# QvlSystem, which finds the Qvl it requires beside it.
set(palette "^page Quarvel\n  TVelmarFile +bitmap TVELMARFILE, 24x24\n.*page Quarvel System\n  TVelmarJournal +bitmap TVELMARJOURNAL, 24x24\n$")
run("run the installed designer" ${prefix}/bin/quarvel-designer palette)
expect("installed designer" "${out}" "${palette}")
run("run the installed VCL30 designer" ${prefix}/bin/quarvel-designer30 palette)
expect("installed VCL30 designer" "${out}" "${palette}")
message(STATUS "installed tree works: ${prefix}")
