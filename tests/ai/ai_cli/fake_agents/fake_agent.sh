#!/bin/bash
# A stand-in for the claude or agy agent. It notes how it was started in its
# working folder, then plays what the test left there: out.0, out.1, ... to
# standard output one write each, err to standard error, and ends as "end"
# says ("exit N", "kill N" or "hang").
printf '%s\0' "$@" > argv
pwd > cwd
readlink /proc/$$/fd/0 > stdin
cat /proc/$$/environ > env
stat=$(< /proc/$$/stat)
read -r _ _ group _ <<< "${stat##*) }"  # after the name, which may hold spaces
echo "$$ $group" > group
if [[ -e grandchild ]]; then
  sleep 1000 &
  echo $! > grandchild.pid
fi
for ((i = 0; ; i++)); do
  [[ -e out.$i ]] || break
  cat "out.$i"
  sleep 0.05
done
[[ -e err ]] && cat err >&2
read -r how code < end
case $how in
  exit) exit "$code" ;;
  kill) kill -"$code" $$ ;;
  hang) while :; do sleep 1; done ;;
esac
