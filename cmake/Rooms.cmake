# tessilo_room(TARGET NAME): lets whatever links TARGET include the headers of
# the current folder as "NAME/header.h", and no other folder's. Each room's
# include root is a folder of its own in the build tree that holds one link,
# NAME, to the room's folder, so that a common root does not open every room
# to every other: a room reaches only the rooms it links.
function(tessilo_room target name)
  set(root ${PROJECT_BINARY_DIR}/rooms/${target})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
