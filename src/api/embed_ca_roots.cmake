# Writes OUTPUT, a C++ source that holds the PEM bundle INPUT as one string and the number of
# certificates in it (see ca_roots.h).
file(READ ${INPUT} pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
list(LENGTH begins count)
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT} holds no certificate")
endif()
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
# Long literals are split into chunks so that no single literal grows unreasonably.
string(LENGTH "${pem}" total)
set(chunks "")
set(pos 0)
while(pos LESS total)
  string(SUBSTRING "${pem}" ${pos} 16000 piece)
  string(APPEND chunks "R\"pem(${piece})pem\"\n")
  math(EXPR pos "${pos} + 16000")
endwhile()
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from ${INPUT}; do not edit.
#include \"api/ca_roots.h\"

namespace vantore::api {

namespace {
constexpr char kPem[] =
${chunks};
}  // namespace

std::string_view trusted_roots_pem() { return {kPem, sizeof(kPem) - 1}; }
std::size_t trusted_root_count() { return ${count}; }

}  // namespace vantore::api
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
