#!/usr/bin/env python3
# Real-pace check of the chat: a remote door on a tmux console; F7 then F8 from the
# sysop at the first prompt; seconds from the chat's close to the time-out.
import os, pty, shutil, subprocess, sys, tempfile, time, select, tty
door, demo, tag = sys.argv[1], sys.argv[2], sys.argv[3]
lines = ["COM1:","3","8","1","Y","Y","Y","Y","Y","Ada Lovelace","Ravenna","555-0100","555-0101","SECRET","30","12","12-01-94","3600","60","GR","23","N","1,2,3","1","12-31-99","7","Y","0","0","0","999999","12-01-94","C:\\BBS\\FILES","C:\\BBS\\FILES","Sysop","Ada","00:05","Y","Y","Y"]
lines += ["0"]*(52-len(lines))
d = tempfile.mkdtemp(prefix="realpace-chat-"); b = os.path.join(d,"board"); shutil.copytree(demo,b)
m, s = pty.openpty(); tty.setraw(m); tty.setraw(s)
open(os.path.join(b,"node.cfg"),"w").write("Night Owl BBS\r\nunused\r\nunused\r\nDOOR.SYS\r\nNO\r\n10\r\n")
open(os.path.join(b,"DOOR.SYS"),"w").write("\r\n".join(lines)+"\r\n")
open(os.path.join(b,"plx.dev"),"w").write(os.ttyname(s)+"\r\n")
sock="rpchat-%s-%d"%(tag,os.getpid())
subprocess.run(["tmux","-L",sock,"new-session","-d","-x","80","-y","25","cd %s && TERM=xterm-256color %s node.cfg; sleep 1000"%(b,door)])
buf=b""
def read_until(needle, limit):
    global buf
    end=time.monotonic()+limit
    while needle not in buf:
        r,_,_=select.select([m],[],[],max(0,end-time.monotonic()))
        if not r: return False
        buf+=os.read(m,65536)
    return True
read_until(b"to continue...", 30)
subprocess.run(["tmux","-L",sock,"send-keys","F7"]); read_until(b"CHAT active", 30)
time.sleep(1.3)
subprocess.run(["tmux","-L",sock,"send-keys","F8"]); read_until(b"Deactivated", 30)
t0=time.monotonic()
ok=read_until(b"No input in 5", 400)
print("%s: chat closed, time-out %s s later" % (tag, "%.2f"%(time.monotonic()-t0) if ok else "never (400 s)"), flush=True)
subprocess.run(["tmux","-L",sock,"kill-server"])
