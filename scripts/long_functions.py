#!/usr/bin/env python3
# Lists the function bodies longer than LIMIT lines (from the line of the
# opening brace to the closing one) in the files given:
#   scripts/long_functions.py 80 pieceset/src/*.cc container/src/*.cc
# A body is a "{" met at namespace or class level whose signature holds a
# "(": free functions and members, not the lambdas and blocks inside them.
import re,sys
LIMIT=int(sys.argv[1]); files=sys.argv[2:]
def strip(src):
    src=re.sub(r'//[^\n]*','',src)
    src=re.sub(r'/\*.*?\*/',lambda m:'\n'*m.group(0).count('\n'),src,flags=re.S)
    src=re.sub(r'R"\((.*?)\)"',lambda m:'""'+'\n'*m.group(0).count('\n'),src,flags=re.S)
    src=re.sub(r'"(\\.|[^"\\\n])*"','""',src)
    src=re.sub(r"'(\\.|[^'\\\n])*'","''",src)
    return src
for f in files:
    s=strip(open(f).read())
    stack=[]  # kinds: 'scope' (namespace/class) or 'body' or 'inner'
    last=0; line=1; starts=[]
    for i,ch in enumerate(s):
        if ch=='\n': line+=1
        elif ch=='{':
            head=s[last:i]
            kind='inner'
            if not stack or stack[-1][0]=='scope':
                if re.search(r'\b(namespace|class|struct|union|enum)\b[^()]*$',head) or re.search(r'extern\s*""\s*$',head): kind='scope'
                elif '(' in head and not re.search(r'=\s*$',head): kind='body'
                else: kind='inner'
            sig=' '.join(head.split())
            stack.append((kind,line,sig)); last=i+1
        elif ch=='}':
            kind,l0,sig=stack.pop(); last=i+1
            if kind=='body':
                n=line-l0+1
                m=re.findall(r'([~\w:]+(?:operator\S+)?)\s*\(',sig)
                name=m[0] if m else sig[-50:]
                if n>LIMIT: print(f"{n:5d} {f}:{l0} {name}")
        elif ch==';' and (not stack or stack[-1][0]=='scope'): last=i+1
