// An entry point of the host found as a plug-in finds it, through the lookup
// function; a test failure when the host has none by that name.
#ifndef QKZ_TESTS_HOST_HOST_ENTRY_POINT_H
#define QKZ_TESTS_HOST_HOST_ENTRY_POINT_H

#include <gtest/gtest.h>

#include "qkzhost/Host.h"

template <class Proc>
Proc Ep(const char *name) {
  auto p = reinterpret_cast<Proc>(qkzhost::Host::resolver()(name));
  if (!p) ADD_FAILURE() << "the host has no " << name;
  return p;
}

#endif
