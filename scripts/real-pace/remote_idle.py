#!/usr/bin/env python3
# N remote doors idle at their first prompt; prints seconds from the
# prompt to the time-out message for each. Usage: remote_idle.py DOOR_BINARY DEMO_DIR N
import os, pty, shutil, subprocess, sys, tempfile, time, select, termios, tty
door, demo, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = ["COM1:","3","8","1","Y","Y","Y","Y","Y","Ada Lovelace","Ravenna","555-0100","555-0101","SECRET","30","12","12-01-94","3600","60","GR","23","N","1,2,3","1","12-31-99","7","Y","0","0","0","999999","12-01-94","C:\\BBS\\FILES","C:\\BBS\\FILES","Sysop","Ada","00:05","Y","Y","Y"]
lines += ["0"]*(52-len(lines))
nodes=[]
for i in range(n):
    d = tempfile.mkdtemp(prefix="realpace-")
    b = os.path.join(d,"board"); shutil.copytree(demo,b)
    m, s = pty.openpty(); tty.setraw(m); tty.setraw(s)
    sp = os.ttyname(s)
    open(os.path.join(b,"node.cfg"),"w").write("Night Owl BBS\r\nunused\r\nunused\r\nDOOR.SYS\r\nNO\r\n10\r\n")
    open(os.path.join(b,"DOOR.SYS"),"w").write("\r\n".join(lines)+"\r\n")
    open(os.path.join(b,"plx.dev"),"w").write(sp+"\r\n")
    p = subprocess.Popen([door,"node.cfg"],cwd=b,stdin=subprocess.DEVNULL,stdout=open(os.path.join(d,"out"),"w"),stderr=subprocess.STDOUT)
    nodes.append(dict(m=m,s=s,p=p,buf=b"",prompt=None,done=None))
want_prompt=b"to continue..."
want_end=b"No input in 5 minutes!  Closing the door."
while any(x["done"] is None for x in nodes):
    fds=[x["m"] for x in nodes if x["done"] is None]
    r,_,_=select.select(fds,[],[],600)
    for x in nodes:
        if x["m"] in r:
            try: data=os.read(x["m"],65536)
            except OSError: data=b""
            if x["s"] is not None: os.close(x["s"]); x["s"]=None
            now=time.monotonic()
            x["buf"]+=data
            if x["prompt"] is None and want_prompt in x["buf"]: x["prompt"]=now
            if x["done"] is None and want_end in x["buf"]:
                x["done"]=now
                print("door %d: time-out %.2f s after the prompt; warning before it: %s" % (nodes.index(x), now-x["prompt"], b"You have" in x["buf"]), flush=True)
            if not data and x["done"] is None: x["done"]=-1; print("door %d closed without time-out"%nodes.index(x))
