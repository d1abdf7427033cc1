#!/bin/sh
# An example result hook: publishes each record the station hands it to a
# topic of an MQTT broker, one message each. In /etc/tarvel-station/station.conf:
#   result-hook = /usr/local/lib/tarvel-station/result-hook-mqtt.sh broker.plant 1883 tarvel/results
# The record comes as one line of JSON on stdin: mosquitto_pub sends it all as
# one message (-s), at QoS 1, and exits 0 only when the broker took it, so that
# the station keeps it and tries again otherwise. A record may come twice: its
# "id" lets the receiver drop a repeat.
set -eu
exec /usr/bin/mosquitto_pub -h "$1" -p "$2" -t "$3" -q 1 -s
