// Package resourceRegistry/jobs: the jobs that the registry's monitor task runs.
//
//   std::any job = resourceRegistry::jobs::NewResourceJob(resource);   // set up `resource`
//   std::any all = resourceRegistry::jobs::CleanupJob{};                // clean up everything
//
// The job queue holds values of any kind (std::any); the monitor task ignores kinds it does
// not know.
#pragma once

#include <memory>

#include "resourceRegistry/resources/resources.h"

namespace resourceRegistry::jobs {

// ResourceJob: set up one resource and register it.
struct ResourceJob {
  std::shared_ptr<resources::Resource> Resource;
};

// CleanupJob: clean up every registered resource.
struct CleanupJob {};

// NewResourceJob: a job for `resource`.
inline ResourceJob NewResourceJob(std::shared_ptr<resources::Resource> resource) {
  return ResourceJob{std::move(resource)};
}

}  // namespace resourceRegistry::jobs
