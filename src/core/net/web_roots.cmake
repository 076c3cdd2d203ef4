# Writes OUT, the C++ source that holds the public web roots the HTTPS client trusts: every
# certificate of ROOTS_DIR (Debian's Mozilla bundle as the ca-certificates package ships it,
# before any local addition or removal), in name order.
file(GLOB certs ${ROOTS_DIR}/*.crt)
list(SORT certs)
set(pem "")
foreach(cert IN LISTS certs)
  file(READ ${cert} text)
  string(APPEND pem "${text}")
endforeach()
file(WRITE ${OUT}
  "// Generated at build time from ${ROOTS_DIR}: the public web roots of the HTTPS client.\n"
  "#include <string_view>\n\n"
  "namespace http::detail {\n"
  "extern const std::string_view kWebRoots;\n"
  "const std::string_view kWebRoots = R\"nuvora_roots(${pem})nuvora_roots\";\n"
  "}  // namespace http::detail\n")
