# The CMake package of mkload, for firmware builds: find_package(mkload 1.5)
# gives the program as the imported target mkload::mkload and the function
# mkload_add_records, which turns the programs of the build into one load
# file:
#
#   mkload_add_records(<name>
#     OUTPUT <file>
#     IMAGE <target-or-file> ADDRESS <hex>
#     [ADD <target-or-file> <hex>]...
#     [OPTIONS <mkload options>...])
#
# adds the target <name>, built by default, whose command makes OUTPUT
# (relative to the current build folder): IMAGE placed at ADDRESS, each ADD
# at its own address, and every word after OPTIONS passed to mkload as it
# is. An executable target is first turned into its raw image with
# ${CMAKE_OBJCOPY} -O binary, as <name>.images/<target>.bin in the current
# build folder; anything else is a file, relative to the current source
# folder, used as it is. A program is looked up as a target where the call
# stands, so the programs come first.

include("${CMAKE_CURRENT_LIST_DIR}/mkloadTargets.cmake")

# The functions keep the policies they are defined with, whatever the
# project that calls them asks for (IN_LIST, for one).
cmake_policy(PUSH)
cmake_policy(VERSION 3.18)

# _mkload_raw_image(<target-or-file> <variable>): the path of the raw image,
# made by a command of its own from a program, once however often the call
# names it (two copies of one program, say). Called by mkload_add_records,
# whose <name>, message prefix and list of programs made it uses.
function(_mkload_raw_image thing variable)
  if(TARGET "${thing}")
    set(path "${CMAKE_CURRENT_BINARY_DIR}/${name}.images/${thing}.bin")
    get_target_property(type "${thing}" TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "${where}: ${thing} is a ${type} target; give a program or a file")
    endif()
    if(NOT CMAKE_OBJCOPY)
      message(FATAL_ERROR "${where}: turning the program ${thing} into a raw image needs "
                          "CMAKE_OBJCOPY, which the toolchain sets once a language is enabled")
    endif()
    if(thing IN_LIST made)
      set(${variable} "${path}" PARENT_SCOPE)
      return()
    endif()
    set(made ${made} "${thing}" PARENT_SCOPE)
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}.images")
    add_custom_command(
      OUTPUT "${path}"
      COMMAND "${CMAKE_OBJCOPY}" -O binary "$<TARGET_FILE:${thing}>" "${path}"
      DEPENDS "${thing}"
      COMMENT "Raw image of ${thing} for ${name}"
      VERBATIM)
  else()
    get_filename_component(path "${thing}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

function(mkload_add_records name)
  set(where "mkload_add_records(${name})")
  set(keywords OUTPUT IMAGE ADDRESS ADD OPTIONS)
  set(output "")
  set(image "")
  set(address "")
  set(adds "")
  set(options "")
  # By hand rather than with cmake_parse_arguments: every word after
  # OPTIONS is mkload's, whatever it says (a header text of ADD stays
  # text), and a value that expanded to nothing is reported, where a
  # missing address would otherwise place the image at 0 without a word.
  list(LENGTH ARGN count)
  set(at 0)
  while(at LESS count)
    list(GET ARGN ${at} word)
    math(EXPR at "${at} + 1")
    if(word STREQUAL "OPTIONS")
      if(at LESS count)
        list(SUBLIST ARGN ${at} -1 options)
      endif()
      break()
    elseif(word STREQUAL "ADD")
      set(values 2)
    elseif(word MATCHES "^(OUTPUT|IMAGE|ADDRESS)$")
      set(values 1)
    else()
      message(FATAL_ERROR "${where}: unexpected \"${word}\": give OUTPUT, IMAGE, ADDRESS, "
                          "ADD or OPTIONS")
    endif()
    set(taken "")
    foreach(unused RANGE 1 ${values})
      if(at LESS count)
        list(GET ARGN ${at} value)
      else()
        set(value "")
      endif()
      if(value STREQUAL "" OR value IN_LIST keywords)
        if(values EQUAL 2)
          message(FATAL_ERROR "${where}: ADD needs a program or file and its address")
        endif()
        message(FATAL_ERROR "${where}: ${word} needs a value")
      endif()
      list(APPEND taken "${value}")
      math(EXPR at "${at} + 1")
    endforeach()
    if(word STREQUAL "ADD")
      list(APPEND adds ${taken})
    else()
      string(TOLOWER "${word}" variable)
      if(NOT "${${variable}}" STREQUAL "")
        message(FATAL_ERROR "${where}: ${word} given twice")
      endif()
      set(${variable} "${taken}")
    endif()
  endwhile()
  foreach(required OUTPUT IMAGE ADDRESS)
    string(TOLOWER "${required}" variable)
    if("${${variable}}" STREQUAL "")
      message(FATAL_ERROR "${where}: ${required} is missing")
    endif()
  endforeach()

  get_filename_component(output "${output}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_folder "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_folder}")
  set(made "")
  _mkload_raw_image("${image}" image_path)
  set(inputs "${image_path}")
  set(add_arguments "")
  list(LENGTH adds add_count)
  set(at 0)
  while(at LESS add_count)
    list(GET adds ${at} thing)
    math(EXPR next "${at} + 1")
    list(GET adds ${next} add_address)
    _mkload_raw_image("${thing}" add_path)
    list(APPEND inputs "${add_path}")
    list(APPEND add_arguments "--add=${add_path}@${add_address}")
    math(EXPR at "${at} + 2")
  endwhile()

  # -o takes its address in the same argument; the options come last, as
  # the caller wrote them.
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "$<TARGET_FILE:mkload::mkload>" "-o${address}" "${image_path}" "${output}"
            ${add_arguments} ${options}
    DEPENDS ${inputs} "$<TARGET_FILE:mkload::mkload>"
    COMMENT "mkload: ${output}"
    VERBATIM)
  add_custom_target("${name}" ALL DEPENDS "${output}")
endfunction()

cmake_policy(POP)
