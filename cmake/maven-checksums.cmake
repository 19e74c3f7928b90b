# cmake -DFILES=<file>;... -P maven-checksums.cmake
# Writes <file>.sha1 and <file>.md5 beside each file, holding the bare hex
# digest, as Maven repositories keep them and check what they download
# against.
foreach(file IN LISTS FILES)
  foreach(algorithm IN ITEMS SHA1 MD5)
    file(${algorithm} "${file}" digest)
    string(TOLOWER "${algorithm}" extension)
    file(WRITE "${file}.${extension}" "${digest}")
  endforeach()
endforeach()
