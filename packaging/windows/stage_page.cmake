# Copies the built page into the installer's version folder when it has been built.
if(EXISTS ${FROM}/index.html)
  file(COPY ${FROM}/ DESTINATION ${TO})
else()
  message(WARNING "${FROM} holds no built page (cd ui && npm ci && npm run build): the installer ships no window page")
endif()
