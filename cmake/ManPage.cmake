# The installed copy of the man page carries the project's version in its
# header: the .TH line's fourth field (the source, "lumacast-aml") becomes
# "lumacast-aml <version>"; nothing else is touched.
#
#   cmake -DINPUT=<packaging/lumacast-aml.1> -DOUTPUT=<file> -DVERSION=<version> -P ManPage.cmake
cmake_minimum_required(VERSION 3.18)
file(READ "${INPUT}" page)
set(th "^(\\.TH +[^ \n]+ +[^ \n]+ +(\"[^\"\n]*\"|[^ \n]+) +)\"lumacast-aml( [^\"\n]*)?\"")
if(NOT page MATCHES "${th}")
  message(FATAL_ERROR "${INPUT}: the first line is not \".TH LUMACAST-AML 1 <date> \"lumacast-aml\" ...\": "
          "the version has no place in it")
endif()
string(REGEX REPLACE "${th}" "\\1\"lumacast-aml ${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
