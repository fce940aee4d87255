#!/bin/sh
# Installs every Debian 12 package that building, running and testing
# Brakewell needs. Run as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq \
  apache2 apache2-dev libapr1-dev libaprutil1-dev \
  gsoap libgsoap-dev libpython3-dev python3 python3-zeep python3-lxml python3-pytest \
  libsqlite3-dev sqlite3 uuid-dev libxml2-dev libssl-dev libpcre2-dev \
  flex bison cmake make g++ clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libhyperscan-dev libsimdjson-dev rapidjson-dev \
  redis-server libhiredis-dev \
  wrk curl iproute2 procps chromium
