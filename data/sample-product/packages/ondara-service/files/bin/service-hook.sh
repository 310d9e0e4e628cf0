#!/bin/sh
# Package script of the sample service: runs in its own directory and notes
# each call in hooks.log beside the service files, where the demo shows it.
echo "service hook: $1" >> ../hooks.log
