#!/bin/busybox sh
# The guest's /init: loads the HID and USB modules, runs every scenario on the
# paths it applies to and prints one line per result on the serial console:
#   TAVRO-KH RESULT <path>.<scenario> PASS|FAIL|SKIP <detail>
#   TAVRO-KH MEASURE <name> <milliseconds>
# then powers the guest off. run-guest.sh turns the lines into the results file.
/bin/busybox --install -s /bin
export PATH=/bin:/opt/tavro/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /dev/pts /dev/shm
chmod 1777 /tmp
exec >/dev/console 2>&1

# Milliseconds since boot, to 10 ms. The hundredths get a 1 in front so that
# 08 or 09 is never read as an octal number.
ms() { read -r up _ </proc/uptime; echo $((${up%.*} * 1000 + 1${up#*.} * 10 - 1000)); }
result() {
  # A failure shows what the rig saw.
  if [ "$2" = FAIL ]; then
    tail -5 /run/bridge.log 2>/dev/null
    dmesg | tail -15
  fi
  echo "TAVRO-KH RESULT $1 $2 ${3:-}"
}
measure() { echo "TAVRO-KH MEASURE $1 $2"; }
log() { echo "kh: $*"; }

echo "TAVRO-KH BOOTED"
measure boot_to_init_ms "$(ms)"

modules=/opt/tavro/modules
for m in usb-common usbcore hid hid-generic usbhid uhid udc-core configfs libcomposite usb_f_hid; do
  insmod "$modules/$m.ko" 2>/dev/null || log "insmod $m failed"
done
# Two full-speed UDCs, one per instrument of the two-instrument scenario.
insmod "$modules/dummy_hcd.ko" num=2 is_high_speed=0 || log "insmod dummy_hcd failed"
grep -q ' /sys/kernel/config ' /proc/mounts || mount -t configfs configfs /sys/kernel/config

cli=/opt/tavro/bin/tavro-update-cli
pkg=/opt/tavro/pkg
only=$(sed -n 's/.*tavro_only=\([^ ]*\).*/\1/p' /proc/cmdline)

sim_pid=
bridge_pids=
# start_instruments PATH COUNT [tavro-sim options...]: a tavro-sim with COUNT
# instruments in /run/sim, and on the gadget and uhid paths one bridge each.
start_instruments() {
  local path=$1 count=$2 i serial
  shift 2
  rm -rf /run/sim /run/dump /run/events /run/bridge.log
  mkdir -p /run/sim /run/dump
  tavro-sim --dir /run/sim --count "$count" --dump-dir /run/dump "$@" >/run/sim.log 2>&1 &
  sim_pid=$!
  for i in $(seq 100); do
    [ "$(ls /run/sim 2>/dev/null | grep -c '\.sock$')" -ge "$count" ] && break
    sleep 0.05
  done
  bridge_pids=
  [ "$path" = socket ] && return 0
  i=0
  for sock in /run/sim/*.sock; do
    case $path in
      gadget|libusb) tavro-hid-bridge --socket "$sock" --gadget "g$i" --udc "dummy_udc.$i" --event-file /run/events \
                >>/run/bridge.log 2>&1 & ;;
      uhid) taskset 1 tavro-hid-bridge --socket "$sock" --uhid --realtime --event-file /run/events \
              >>/run/bridge.log 2>&1 & ;;
    esac
    bridge_pids="$bridge_pids $!"
    i=$((i + 1))
  done
}

hidraw_count() { ls /dev/hidraw* 2>/dev/null | wc -l; }

# When the kernel created the scenario's first hidraw node, in ms since boot:
# the time of its "hidraw0: USB HID ..." line (the kernel's clock, which is the
# one of /proc/uptime in a guest that never sleeps; the first line, as
# hidapi's libusb backend makes usbhid let go of the device and take it
# again). Else the time the shell saw the node, which can be tens of
# milliseconds late.
hidraw_created() {
  local t
  t=$(dmesg | sed -n 's/.*\[ *\([0-9]*\)\.\([0-9][0-9][0-9]\)[0-9]*\] .*hidraw[0-9]*: USB HID.*/\1\2/p' | head -1)
  echo "${t:-$1}"
}

# wait_hidraw N [TRIES]: until N hidraw nodes exist (at most 20 s, or TRIES * 50 ms).
wait_hidraw() {
  local i
  for i in $(seq "${2:-400}"); do
    [ "$(hidraw_count)" -eq "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

stop_instruments() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  local p
  for p in $bridge_pids; do wait "$p" 2>/dev/null; done
  sim_pid=
  bridge_pids=
  wait_hidraw 0
}

# The command line on a path: hidraw, or the sockets themselves.
run_cli() {
  if [ "$current_path" = socket ]; then
    "$cli" --virtual /run/sim "$@"
  elif [ "$current_path" = libusb ]; then
    # hidapi's libusb backend in place of hidraw's: same functions, so it
    # takes over the program's calls without another build.
    LD_PRELOAD=$libusb_hidapi "$cli" "$@"
  elif [ "$current_path" = uhid ]; then
    # uhid drops output events when its queue is full: the writer shares the
    # bridge's CPU, where the real-time bridge always runs first.
    taskset 1 "$cli" "$@"
  else
    "$cli" "$@"
  fi
}

# Failures that belong to the rig, not to the updater.
rig_trouble() {
  if dmesg | grep -q 'Output queue is full'; then
    echo "rig: uhid dropped output events (Output queue is full)"
  fi
}

fresh_tmp() { rm -rf /run/clitmp; mkdir -p /run/clitmp; export TMPDIR=/run/clitmp; }
tmp_left() { [ -n "$(ls -A /run/clitmp 2>/dev/null)" ]; }

check_images() {
  local part size
  for part in A1 A2 C1; do
    size=$(stat -c %s "$pkg/$(echo $part | tr A-Z a-z).bin")
    cmp -s -n "$size" "/run/dump/$part.bin" "$pkg/$(echo $part | tr A-Z a-z).bin" || { echo "$part image differs"; return 1; }
  done
}

scenario_devices() {
  start_instruments "$current_path" 1
  [ "$current_path" = socket ] || wait_hidraw 1 || { result "$name" FAIL "no hidraw node appeared"; stop_instruments; return; }
  out=$(run_cli devices 2>&1); code=$?
  # The USB port as sysfs names the gadget's device: only hidraw on a USB
  # device has one (uhid has no USB parent, libusb's paths are not hidraw's).
  port=$(echo "$out" | sed -n 's/.*serial SIM0001  port \([^ ]*\)$/\1/p' | head -1)
  chosen=
  [ -n "$port" ] && chosen=$(run_cli devices --port "$port" 2>&1)
  stop_instruments
  echo "$out"
  if [ $code -ne 0 ] || ! echo "$out" | grep -q 'serial SIM0001'; then result "$name" FAIL "exit $code"
  elif [ "$current_path" = gadget ] && ! echo "$port" | grep -Eq '^[0-9]+-[0-9]+(\.[0-9]+)*$'; then
    result "$name" FAIL "no USB port listed"
  elif [ "$current_path" != gadget ] && [ -n "$port" ]; then result "$name" FAIL "port $port listed off USB"
  elif [ -n "$port" ] && ! echo "$chosen" | grep -q "serial SIM0001  port $port\$"; then
    result "$name" FAIL "devices --port $port did not list it"
  else result "$name" PASS "port ${port:-none}"; fi
}

scenario_flash() {
  fresh_tmp
  start_instruments "$current_path" 1
  [ "$current_path" = socket ] || wait_hidraw 1 || { result "$name" FAIL "no hidraw node appeared"; stop_instruments; return; }
  t0=$(ms)
  run_cli flash "$pkg/DEMO.DAT" >/run/out 2>&1; code=$?
  t1=$(ms)
  stop_instruments
  tail -5 /run/out
  trouble=$(rig_trouble)
  measure "$current_path.flash_ms" $((t1 - t0))
  if [ -n "$trouble" ]; then result "$name" FAIL "$trouble"
  elif [ $code -ne 0 ]; then result "$name" FAIL "flash exit $code"
  elif ! why=$(check_images); then result "$name" FAIL "$why"
  elif tmp_left; then result "$name" FAIL "temporary directory left"
  else result "$name" PASS "$((t1 - t0)) ms"; fi
}

scenario_unplug() {
  fresh_tmp
  rm -f /run/events
  # The instrument vanishes after 300 reports, in the middle of the first part.
  start_instruments "$current_path" 1 --vanish-after-reports 300
  wait_hidraw 1 || { result "$name" FAIL "no hidraw node appeared"; stop_instruments; return; }
  run_cli flash "$pkg/DEMO.DAT" >/run/out 2>&1 &
  cli_pid=$!
  # A bound that detects a hang, far above the one asserted below.
  for i in $(seq 600); do kill -0 $cli_pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $cli_pid 2>/dev/null; then
    kill -KILL $cli_pid; result "$name" FAIL "flash still running 30 s after start"; stop_instruments; return
  fi
  t_exit=$(ms)
  wait $cli_pid; code=$?
  tail -5 /run/out
  # The node goes with the device; the bridge has removed it by now.
  wait_hidraw 0 20; node_left=$?
  unplugged=$(sed -n 's/^unplugged //p' /run/events 2>/dev/null | head -1)
  stop_instruments
  trouble=$(rig_trouble)
  if [ -z "$unplugged" ]; then result "$name" FAIL "the instrument never vanished (flash exit $code)"; return; fi
  took=$((t_exit - unplugged))
  measure "$current_path.unplug_to_exit_ms" $took
  if [ -n "$trouble" ]; then result "$name" FAIL "$trouble"
  elif [ $code -ne 1 ]; then result "$name" FAIL "flash exit $code, not 1"
  elif [ $took -gt 1500 ]; then result "$name" FAIL "exit ${took} ms after the unplug"
  elif [ $node_left -ne 0 ]; then result "$name" FAIL "a hidraw node is left"
  elif tmp_left; then result "$name" FAIL "temporary directory left"
  else result "$name" PASS "exit ${took} ms after the unplug"; fi
}

scenario_wait() {
  fresh_tmp
  run_cli flash --wait=60 "$pkg/SMALL.DAT" >/run/out 2>&1 &
  cli_pid=$!
  sleep 2
  start_instruments "$current_path" 1
  # When the node appears; the bridge notes the first report the updater
  # writes. Between the two: how long the updater takes to notice.
  for i in $(seq 1000); do [ "$(hidraw_count)" -ge 1 ] && break; usleep 10000; done
  appeared=$(ms)
  wait $cli_pid; code=$?
  appeared=$(hidraw_created "$appeared")
  first=$(sed -n 's/^first-output //p' /run/events 2>/dev/null | head -1)
  [ -n "$first" ] && measure "$name.detection_ms" $((first - appeared))
  stop_instruments
  tail -3 /run/out
  trouble=$(rig_trouble)
  if [ -n "$trouble" ]; then result "$name" FAIL "$trouble"
  elif [ $code -ne 0 ]; then result "$name" FAIL "flash --wait exit $code"
  else result "$name" PASS; fi
}

scenario_two() {
  fresh_tmp
  start_instruments "$current_path" 2
  wait_hidraw 2 || { result "$name" FAIL "two hidraw nodes did not appear"; stop_instruments; return; }
  run_cli flash "$pkg/SMALL.DAT" >/run/out 2>&1; refused=$?
  cat /run/out
  run_cli flash --serial SIM0002 "$pkg/SMALL.DAT" >/run/out2 2>&1; chosen=$?
  tail -3 /run/out2
  # On the gadgets each instrument is on a USB port of its own: the first
  # one's port chooses it.
  by_port=0
  port=$(run_cli devices 2>/dev/null | sed -n 's/.*serial SIM0001  port \([^ ]*\)$/\1/p' | head -1)
  if [ "$current_path" = gadget ]; then
    run_cli flash --port "$port" "$pkg/SMALL.DAT" >/run/out3 2>&1; by_port=$?
    tail -3 /run/out3
  fi
  stop_instruments
  trouble=$(rig_trouble)
  if [ -n "$trouble" ]; then result "$name" FAIL "$trouble"
  elif [ $refused -ne 4 ] || ! grep -q -- '--serial SIM0002' /run/out; then result "$name" FAIL "without a choice: exit $refused"
  elif [ $chosen -ne 0 ]; then result "$name" FAIL "with --serial SIM0002: exit $chosen"
  elif ! grep -q 'SIM0002' /run/out2; then result "$name" FAIL "--serial SIM0002 updated another instrument"
  elif [ "$current_path" = gadget ] && [ -z "$port" ]; then result "$name" FAIL "no USB port listed"
  elif [ $by_port -ne 0 ]; then result "$name" FAIL "with --port $port: exit $by_port"
  elif [ "$current_path" = gadget ] && ! grep -q 'SIM0001' /run/out3; then
    result "$name" FAIL "--port $port updated another instrument"
  else result "$name" PASS "${port:+--port $port}"; fi
}

scenario_unprivileged() {
  start_instruments "$current_path" 1
  wait_hidraw 1 || { result "$name" FAIL "no hidraw node appeared"; stop_instruments; return; }
  chmod 600 /dev/hidraw*
  TMPDIR=/tmp su -s /bin/sh tester -c "$cli flash $pkg/SMALL.DAT" >/run/out 2>&1; code=$?
  stop_instruments
  cat /run/out
  if [ $code -ne 4 ]; then result "$name" FAIL "exit $code, not 4"
  elif ! grep -q 'found but cannot be opened' /run/out; then result "$name" FAIL "no \"found but cannot be opened\""
  elif ! grep -q 'udev rule' /run/out; then result "$name" FAIL "no udev hint"
  else result "$name" PASS; fi
}

libusb_hidapi=$(ls /opt/tavro/lib/libhidapi-libusb.so* 2>/dev/null | head -1)

# run PATH SCENARIO [NAME]: NAME (default PATH.SCENARIO) is what it reports as.
run() {
  current_path=$1
  name=${3:-$1.$2}
  case ",$only," in ",,"|*",$name,"*) ;; *) return ;; esac
  if [ "$current_path" = libusb ] && [ -z "$libusb_hidapi" ]; then
    result "$name" SKIP "hidapi's libusb backend is not installed on the host (libhidapi-libusb0)"
    return
  fi
  dmesg -c >/dev/null
  log "== $name"
  local start
  start=$(ms)
  "scenario_$2"
  measure "$name.ms" $(($(ms) - start))
}

for p in gadget uhid; do
  run $p devices
  run $p flash
  run $p unplug
  run $p wait
  run $p two
  run $p unprivileged
done
# hidapi's libusb backend on the gadget (uhid devices are not USB devices).
for s in devices flash unplug two; do run libusb $s; done
run socket flash

# From here on systemd-udevd (the host's udev package) runs, and the device
# monitors hear the instrument arrive through libudev's events.
udev_ok=
udev_why="systemd-udevd was not started"
start_udevd() {
  [ -x /opt/tavro/udev/systemd-udevd ] || { echo "systemd-udevd is not in the guest"; return 1; }
  mkdir -p /run/udev /etc/udev/rules.d
  /opt/tavro/udev/systemd-udevd --daemon --resolve-names=never \
    >/run/udevd.log 2>&1 || { echo "systemd-udevd did not start: $(tail -1 /run/udevd.log)"; return 1; }
  for i in $(seq 100); do [ -e /run/udev/control ] && break; sleep 0.05; done
  [ -e /run/udev/control ] || { echo "systemd-udevd made no /run/udev/control"; return 1; }
  # Today's devices into its database, as at boot.
  /opt/tavro/udev/udevadm trigger --action=add >/dev/null 2>&1
  /opt/tavro/udev/udevadm settle --timeout=30 >/dev/null 2>&1
  return 0
}
case ",$only," in ",,"|*",udev."*|*",libusb.wait,"*)
  t0=$(ms)
  if why=$(start_udevd); then udev_ok=1; measure udevd_start_ms $(($(ms) - t0)); else udev_why=$why; log "$why"; fi ;;
esac

# The window's device monitor (in a program of its own, without a window)
# asks for udev; the time from the node's creation to its DeviceChanged.
scenario_monitor() {
  rm -f /run/probe.out
  tavro-monitor-probe 60 >/run/probe.out 2>&1 &
  probe_pid=$!
  for i in $(seq 400); do grep -q '^mode' /run/probe.out 2>/dev/null && break; sleep 0.05; done
  mode=$(sed -n 's/^mode //p' /run/probe.out | head -1)
  if [ "$mode" != udev ]; then
    kill $probe_pid 2>/dev/null; wait $probe_pid 2>/dev/null
    cat /run/probe.out; result "$name" FAIL "the monitor did not start on udev (mode ${mode:-none})"; return
  fi
  start_instruments "$current_path" 1
  for i in $(seq 1000); do [ "$(hidraw_count)" -ge 1 ] && break; usleep 10000; done
  appeared=$(ms)
  # A bound that detects a monitor that never hears the arrival.
  for i in $(seq 100); do grep -q '^changed' /run/probe.out && break; sleep 0.05; done
  changed=$(sed -n 's/^changed //p' /run/probe.out | head -1)
  appeared=$(hidraw_created "$appeared")
  kill $probe_pid 2>/dev/null; wait $probe_pid 2>/dev/null
  stop_instruments
  if [ -z "$changed" ]; then cat /run/probe.out; result "$name" FAIL "no DeviceChanged within 5 s of the node"; return; fi
  measure "$name.detection_ms" $((changed - appeared))
  result "$name" PASS "DeviceChanged $((changed - appeared)) ms after the node"
}

for s in wait monitor; do
  case ",$only," in ",,"|*",udev.$s,"*)
    if [ -n "$udev_ok" ]; then run gadget $s udev.$s
    else result udev.$s SKIP "$udev_why"; fi ;;
  esac
done
# libusb learns of a device that arrives after it started from udevd's events.
if [ -n "$udev_ok" ]; then run libusb wait
else
  case ",$only," in ",,"|*",libusb.wait,"*)
    result libusb.wait SKIP "libusb sees arriving devices through udevd: $udev_why" ;;
  esac
fi

measure all_scenarios_done_ms "$(ms)"
echo "TAVRO-KH DONE"
poweroff -f
