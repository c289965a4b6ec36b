#!/usr/bin/env bash
# Real-pace check of LOCAL in tmux: seconds from the first prompt to the time-out.
door=$1 demo=$2 tag=$3
d=$(mktemp -d /tmp/realpace-local-XXXX); cp -r "$demo" "$d/board"
sock=rp-$tag-$$
tmux -L $sock new-session -d -x 80 -y 25 "cd $d/board && TERM=xterm-256color $door LOCAL; sleep 1000"
until tmux -L $sock capture-pane -p | grep -q "to continue"; do sleep 0.2; done
t0=$(date +%s.%N)
until tmux -L $sock capture-pane -p | grep -q "No input in 5"; do sleep 0.2; n=$(date +%s); [ $((n - ${t0%.*})) -gt 400 ] && { echo "$tag: no time-out after 400 s"; tmux -L $sock kill-server; exit; }; done
t1=$(date +%s.%N); echo "$tag: LOCAL time-out $(echo "$t1 - $t0" | bc) s after the prompt"
tmux -L $sock kill-server
