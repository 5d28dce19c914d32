/*
 * Names the calling thread, cutting the name first, since Linux refuses names over 15 characters.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

void SetCurrentThreadName(const char* name) {
  const std::string cut = std::string(name).substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}
