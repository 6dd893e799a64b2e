# velkaron_add_proto_library(<target> ROOTS <dirs...> PROTOS <files...> [LINK <targets...>])
#
# Compiles .proto files with every ROOTS folder as include path; each file is named relative
# to the root that holds it (so "robot/pose.proto" is the registered name), generates gRPC stubs
# for every file that declares a service, and builds one shared library, so every schema
# registers with the generated descriptor pool when the library loads, even when no code
# references it. Generating a file waits for the headers of the files it imports.
set(CMAKE_LINK_LIBRARY_USING_VELKARON_NO_AS_NEEDED
  "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_VELKARON_NO_AS_NEEDED_SUPPORTED TRUE)

function(velkaron_add_proto_library target)
  cmake_parse_arguments(ARG "" "" "ROOTS;PROTOS;LINK" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  file(MAKE_DIRECTORY ${out_dir})
  get_target_property(grpc_plugin gRPC::grpc_cpp_plugin LOCATION)

  set(include_flags)
  foreach(dir IN LISTS ARG_ROOTS)
    list(APPEND include_flags -I${dir})
  endforeach()
  list(APPEND include_flags -I${Protobuf_INCLUDE_DIRS})

  # First pass: the registered name of every file, so imports can be matched to the header
  # that this library generates for them.
  set(rels)
  foreach(proto IN LISTS ARG_PROTOS)
    set(rel)
    foreach(dir IN LISTS ARG_ROOTS)
      string(FIND "${proto}" "${dir}/" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH rel ${dir} ${proto})
        break()
      endif()
    endforeach()
    if(NOT rel)
      message(FATAL_ERROR "${proto} lies under none of ${ARG_ROOTS}")
    endif()
    list(APPEND rels ${rel})
  endforeach()

  set(sources)
  foreach(proto rel IN ZIP_LISTS ARG_PROTOS rels)
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outputs ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h)
    set(grpc_args)
    file(STRINGS ${proto} service_lines REGEX "^[ \t]*service[ \t]+[A-Za-z_]")
    if(service_lines)
      list(APPEND outputs ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
      set(grpc_args --grpc_out=${out_dir} --plugin=protoc-gen-grpc=${grpc_plugin})
    endif()
    # The generated code includes the headers of the files it imports: generate those first,
    # or a parallel build may compile this file before they exist.
    set(import_headers)
    file(STRINGS ${proto} import_lines REGEX "^[ \t]*import[ \t]")
    foreach(line IN LISTS import_lines)
      if(line MATCHES "\"([^\"]+)\\.proto\"")
        list(FIND rels "${CMAKE_MATCH_1}.proto" imported)
        if(NOT imported EQUAL -1)
          list(APPEND import_headers ${out_dir}/${CMAKE_MATCH_1}.pb.h)
        endif()
      endif()
    endforeach()
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND protobuf::protoc --cpp_out=${out_dir} ${grpc_args} ${include_flags} ${proto}
      DEPENDS ${proto} protobuf::protoc ${import_headers}
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND sources ${out_dir}/${stem}.pb.cc)
    if(service_lines)
      list(APPEND sources ${out_dir}/${stem}.grpc.pb.cc)
    endif()
  endforeach()

  add_library(${target}_lib SHARED ${sources})
  # Each generated file keeps file-local tables under the same names: no unity build.
  set_target_properties(${target}_lib PROPERTIES OUTPUT_NAME ${target} UNITY_BUILD OFF)
  # Generated code is not ours to make warning-free, nor to step through: line tables suffice
  # for its frames in a backtrace, and cost a quarter less to compile than full debug information.
  target_compile_options(${target}_lib PRIVATE -w "$<$<CONFIG:RelWithDebInfo>:-g1>")
  target_include_directories(${target}_lib PUBLIC ${out_dir})
  target_link_libraries(${target}_lib PUBLIC protobuf::libprotobuf gRPC::grpc++ ${ARG_LINK})

  # Consumers load the library even when they reference none of its symbols (some of the
  # gRPC link flags turn on --as-needed), so the schemas always register.
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:VELKARON_NO_AS_NEEDED,${target}_lib>")
endfunction()
